// Opening and listing images for the host.
#pragma once
#include <cstdint>

#include "fat/result.h"

struct Archive;
struct OpenArchiveData;
struct HeaderData;
struct ItemRecord;
template <typename Char>
struct HeaderDataExOf;

// Open the image named by the record and mount its volumes; null on failure.
Archive* open_archive(OpenArchiveData* record);
// Advance the listing to its next item and report it into the header
// record; 0, 10 at the end, or the code of the damage that ends the walk.
int32_t read_header(Archive* handle, HeaderData* header);
// The same for the extended header, narrow and wide (names in UTF-16).
int32_t read_header_ex(Archive* handle, HeaderDataExOf<char>* header);
int32_t read_header_ex_w(Archive* handle, HeaderDataExOf<char16_t>* header);
// The FAT attribute byte of the item reported last (0 to 255), or -1
// when there is none.
int32_t listing_attributes(const Archive* handle);
// The 8.3 name of the item reported last, as UTF-8, into name[size]; 0, or
// host_bad_data without such an item or room for the name.
int32_t listing_short_name(const Archive* handle, char* name, int32_t size);
// Both of these for the item reported last into the record; 0, or
// host_bad_data without such an item or with a record smaller than this
// version's.
int32_t listing_item(const Archive* handle, ItemRecord* record);
// End the image and release the handle and the listing; 0.
int32_t close_archive(Archive* handle);
// 1 when the file's content is a floppy image or a hard disk this plug-in
// opens, whatever its name; else 0.
int32_t can_handle_file(const char* name);
