// The one place where the host platform's conventions meet the inside of the
// system, which works with backslash paths and FAT stamps throughout.
#pragma once
#include <cstdint>
#include <string>

#include "plugin/host_records.h"

// Text in UTF-16 as inside text: Atari bytes, and a character the Atari set
// lacks as its escape (see atari_charset.h), which a long name keeps and the
// short-name rules replace (counting it as an alteration).
std::string atari_from_utf16(const std::u16string& text);
// Atari bytes as UTF-16.
std::u16string utf16_from_atari(const std::string& name);
// A name from the host in Atari bytes with its separators turned into backslashes.
std::string host_name_to_image(const char* name);
// A double-zero-terminated host list with every name converted as above.
std::string host_list_to_image(const char* list);
// An inside name (backslashes) in the host's form, copied into dst (bounded).
void host_name_from_image(char* dst, size_t cap, const char* name);
// The same for wide names: any Atari letter crosses as itself, so the wide
// forms need no escapes.
std::string host_name_to_image_wide(const wcx_char* name);
std::string host_list_to_image_wide(const wcx_char* list);
std::u16string host_name_from_image_wide(const char* name);

// Host paths as the UTF-8 the inside works with, from the narrow form (the
// ANSI code page on Windows) and from the wide form (UTF-16).
std::string host_path_from_narrow(const char* path);
std::string host_path_from_wide(const wcx_char* path);
// A double-zero-terminated host list with every name as UTF-8.
std::string host_list_from_narrow(const char* list);
std::string host_list_from_wide(const wcx_char* list);
// A UTF-8 host path in the narrow form, bounded to cap bytes.
void host_path_to_narrow(char* dst, size_t cap, const char* path);
// Wide text (zero-terminated 16-bit units) as a string; empty for null.
std::u16string host_wide_text(const wcx_char* text);
// Copy wide text into dst, bounded to cap units with the terminator, never
// cutting a surrogate pair.
void host_copy_wide(wcx_char* dst, size_t cap, const std::u16string& text);

// The header's file_time for a FAT stamp (date high, time low).
int32_t host_time_from_stamp(uint32_t stamp);
// The header's file_attributes for a FAT attribute byte.
int32_t host_attributes_from_fat(uint8_t attributes);
// Seconds since 1970 for a FAT stamp read as local time; -1 when invalid.
int64_t host_unix_from_stamp(uint32_t stamp);
