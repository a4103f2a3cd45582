// The host-level test harness: the plug-in library loaded by path and driven
// through its exports only, plus small helpers that make cases short.
//
// Fixtures: build images at run time with floppy_builder.h (they exist the
// same way natively and under Wine), write them with scratch_path(), and pass
// the path to the exports. Names in the tests are written with backslashes, as
// the Windows builds exchange them; host_form() turns them into the Linux
// build's '/' form.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_api.h"

// Load the library for the whole run (main calls it); scratch is the folder
// for test files ("" keeps host-scratch in the working folder).
bool harness_load(const std::string& path, const std::string& scratch, std::string* error);
// The loaded library.
const PluginApi& api();
// Path of the library under test, as given.
const std::string& plugin_path();

// Have each test's scratch folder emptied as the test starts (main calls it).
void harness_empty_scratch_per_test();
// A file name in this test's own scratch folder, which is created when
// missing and was emptied as the test started; safe from any thread.
std::string scratch_path(const std::string& name);
// Write, read and probe host files.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);
// Bytes 0, 1, 2, ... of the given length, a pattern that shows misplaced data.
std::vector<uint8_t> pattern_bytes(size_t size, uint8_t seed = 0);

// The name with backslashes turned into this build's separator.
std::string host_form(const std::string& backslashed);
// Names joined into a double-zero-terminated list (converted by host_form).
std::vector<char> name_list(std::initializer_list<std::string> names);
// A writable zero-terminated copy of a text.
std::vector<char> text(const std::string& s);

// The header's attribute value for a FAT attribute byte: the byte itself on
// the Windows builds; Unix mode bits on Linux (040755 folder, 0100644 file,
// no write bits when read-only).
uint32_t host_attributes(uint8_t fat_attributes);
// The header's time value for a FAT stamp: the stamp on the Windows builds;
// on Linux the seconds since 1970 of its date and time read as local time.
uint32_t host_time(uint32_t fat_stamp);
// Seconds since 1970 of a FAT stamp read as local time.
int64_t local_seconds(uint32_t fat_stamp);
// Modification time of a host file in seconds since 1970 (-1 when unknown).
int64_t file_mtime(const std::string& path);
// Run the suite in a fixed time zone (UTC) so local times are known.
void harness_fix_time_zone();

// One item as ReadHeader reported it.
struct Listed {
    std::string path;
    uint32_t size = 0;
    uint32_t attributes = 0;
    uint32_t time = 0;
    int32_t fat_attributes = -1;  // TarnwickAttributes after the ReadHeader
};

// OpenArchive on a path: the handle (null on failure) and the record's open_result.
struct Opened {
    void* handle = nullptr;
    int32_t open_result = -1;
};
Opened open_image(const std::string& path, int32_t mode = 0);
// Every header record of a listing, as filled (each item skipped). Before
// each ReadHeader the record is filled with 0x5A bytes, so fields left alone
// show up as 0x5A5A5A5A.
std::vector<HeaderData> list_headers(const std::string& path);
// The whole listing of an image (every item skipped); `open_result` gets the open's
// result and `end` the last ReadHeader result.
std::vector<Listed> list_image(const std::string& path, int32_t* open_result = nullptr, int32_t* end = nullptr);
// PackFiles and DeleteFiles with texts and lists made from strings (host_form applied).
int32_t pack_files(const std::string& image, const char* target, const std::string& source,
                   std::initializer_list<std::string> names, int32_t flags = 0);
int32_t delete_files(const std::string& image, std::initializer_list<std::string> names);

// What the progress callback received; `answer` is what it returns.
struct ProgressLog {
    std::vector<std::pair<std::string, int32_t>> calls;
    int32_t answer = 1;
    size_t stop_at = 0;  // from this call on (1 = the first) the answer is 0; 0 never
};
extern ProgressLog g_progress_log;
// A ProcessDataCallback that records into g_progress_log.
int32_t WCX_API progress_recorder(char* name, int32_t size);
// Install the recorder (cleared, answering `answer`) or null.
void progress_record(int32_t answer = 1);
void progress_off();

// Open `name` through `open` (OpenArchive or OpenArchiveW) with a record
// full of 0x5A and a comment buffer: the image opens, and the record says
// so and clears its comment fields, which the plug-in does not fill.
template <typename Record, typename Char, typename Open>
void expect_open_clears_comments(Open open, Char* name) {
    Char comment[16];
    Record record;
    std::memset(&record, 0x5A, sizeof record);
    record.archive_name = name;
    record.open_mode = 1;
    record.comment_buffer = comment;
    void* handle = open(&record);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(record.open_result, 0);
    EXPECT_EQ(record.comment_buffer, nullptr);
    EXPECT_EQ(record.comment_buffer_size, 0);
    EXPECT_EQ(record.comment_size, 0);
    EXPECT_EQ(record.comment_state, 0);
    EXPECT_EQ(api().CloseArchive(handle), 0);
}
