// What the host tool prints: result codes, listed items, JSON, progress.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/plugin_api.h"
#include "plugin/host_records.h"

// One listed item as ReadHeader reported it.
struct HostItem {
    std::string path;     // file_name exactly as reported
    bool folder = false;  // from the attributes, or a trailing separator
    uint32_t size = 0;
    uint32_t attributes = 0;  // FAT bits on Windows builds, Unix mode bits on Linux
    uint32_t time = 0;        // FAT stamp on Windows builds, Unix time on Linux
    // The entry's FAT attribute byte as the plug-in's own call tells it; -1
    // when the plug-in does not.
    int32_t fat_attributes = -1;
    // The 8.3 name of the item and its path of 8.3 names (the same separators
    // as `path`); empty when the plug-in does not tell them, or the walk
    // did not ask. has_short_name is true when the plug-in told the name.
    std::string short_name;
    std::string short_path;
    bool has_short_name = false;
};

// Calendar fields of an item's time stamp; valid is false when it holds none.
struct ItemTime {
    bool valid = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The meaning of a host result code ("bad archive" for 13).
const char* result_meaning(int32_t code);
// "13 bad archive": the code followed by its meaning.
std::string result_text(int32_t code);
// A failure's text: "CAUSE (13 bad archive)" when the cause is known, else "13 bad archive".
std::string failure_text(const std::string& cause, int32_t code);

// The item made from a reported header, every field of *item set anew (its
// strings keep their room).
void item_from_header(const PluginHeader& header, HostItem* item);
// Calendar fields of a header's time value as this build's plug-in reports it.
ItemTime item_time(uint32_t time);
// Seconds since 1970 for the item's time (FAT stamps read as local time); false when it has none.
bool item_unix_time(uint32_t time, int64_t* out);
// "YYYY-MM-DD HH:MM:SS" of the item's time ("0000-00-00 00:00:00" for none).
std::string item_stamp_text(uint32_t time);
// A short attribute column: "D...A" style on Windows builds, "drwxr-xr-x" on Linux.
std::string item_attribute_text(uint32_t attributes);
// True for the item an empty volume is listed with: EMPTY at the top of a
// floppy or of a drive folder, with no size and no time stamp.
bool item_is_placeholder(const HostItem& item);
// True when the attribute value marks a folder.
bool item_attributes_folder(uint32_t attributes);

// The attributes both builds can name.
struct ItemFlags {
    bool read_only = false, hidden = false, system = false, folder = false, archive = false;
};
// The item's flags: from its FAT attribute byte where the plug-in tells it;
// else from the header's value, whose Linux form (mode bits) keeps only
// folder and read-only.
ItemFlags item_flags(const HostItem& item);
// The listed path with '/' between components on every build.
std::string item_portable_path(const std::string& listed);
// "2024-03-15T13:45:58" in local time; empty when the item has no time stamp.
std::string item_iso_time(uint32_t time);

// The text as a JSON string literal, quotes included; bytes from 0x80 up
// are written as \u0080..\u00FF so the output stays valid UTF-8.
std::string json_quote(const std::string& text);
// One item as a JSON object, as this build's plug-in reports it: native
// separators, the attribute value as a number, date and time apart.
std::string json_item(const HostItem& item);
// One item as a JSON object that is the same on every build.
std::string json_item_portable(const HostItem& item);

// The progress display, fed by the plug-in's progress callback.
struct Progress {
    FILE* out = nullptr;    // the terminal to draw on; null when not shown
    uint64_t total = 0;     // bytes (or reports) expected
    uint64_t done = 0;      // bytes (or reports) so far
    bool by_reports = false;  // count callback calls instead of bytes
    uint64_t reports = 0;
    std::string last;       // last reported name
    uint64_t last_bytes = 0;  // bytes reported under `last` since the name changed
    bool verbose = false;   // print each reported name on stdout as `verbose_prefix` NAME
    const char* verbose_prefix = "";
    std::vector<std::string>* held = nullptr;  // when set, the verbose names wait here instead
};

// The one progress display of the process.
extern Progress g_progress;
// Prepare the display: shown when `wanted` and stdout or stderr is a terminal.
void progress_begin(bool wanted, uint64_t total, bool by_reports);
// Print each reported name as a line of its own, after `prefix`; masks
// ("*.*") are left out.
void progress_name_lines(const char* prefix);
// A line on stdout without tearing the progress line.
void report_line(const std::string& text);
// Clear the display line when done.
void progress_end();
// The progress callback handed to the plug-in: draws, and answers 0 after Ctrl-C.
int32_t progress_callback(const std::string& name, int32_t size);
// Print an error line on stderr without tearing the progress line.
void report_error(const std::string& text);
