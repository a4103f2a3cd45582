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
// The name an entry is listed under, from its 11 name bytes: NAME.EXT as
// it stands when every host can show it and looking it up finds that entry
// again; otherwise with the bytes that keep it from that escaped as '%' and
// two hex digits (a '/' as %2F, a dot inside a part as %2E, a control byte,
// a name of blanks, on Windows the last letter of a device's name such as
// CON). Unique within a folder, never a separator or a component of dots.
std::string host_shown_name(const uint8_t name[11]);
// The same with its first byte escaped whatever it is: a form that leads
// back to the entry's 8.3 bytes alone, for an entry whose other names an
// entry before it in the folder is listed by.
std::string host_shown_name_exact(const uint8_t name[11]);
// The name an entry (its 32 bytes as the walk read them) is listed under:
// its long name (inside text, `long_len` bytes; 0 for none) where every host
// can show it as it stands and it is shorter than `room`; else its 8.3 name
// with the case bits of byte 12 where it needs no escape; else
// host_shown_name. *plain is false for the last; *as_long (when given) is
// true for the first. Written into out (cap bytes, at least
// host_shown_max + 1); its length.
constexpr size_t host_shown_max = 11 * 3 + 1;
size_t host_listed_name(const uint8_t* entry, const char* long_name, size_t long_len, size_t room, char* out,
                        size_t cap, bool* plain, bool* as_long = nullptr);
// A shown component (Atari bytes) as the volume layer looks it up: as it is
// without escapes; with them, the exact form of the entry it shows
// (dir_exact_component), or, when it can show none, the text it spells.
std::string host_lookup_component(const std::string& shown);
// A shown path (backslashes) converted component by component as above.
std::string host_lookup_path(const std::string& shown);
// A looked-up path shown again: each exact form as host_shown_name shows it.
std::string host_shown_path(const std::string& looked_up);
// The text a looked-up component spells for a new entry's name: an exact
// form's bytes as NAME.EXT; any other component as it is.
std::string host_exact_text(const char* component);
// A name from the host as the inside looks it up: Atari bytes, separators
// turned into backslashes, each component as host_lookup_component gives it.
std::string host_name_to_image(const char* name);
// A double-zero-terminated host list with every name converted as above.
std::string host_list_to_image(const char* list);
// A shown path (backslashes) in the host's form, copied into dst (bounded);
// on Windows with %XX for a character the code page cannot carry.
void host_name_from_image(char* dst, size_t cap, const char* name);
// The same for the `len` bytes of name.
void host_name_from_image(char* dst, size_t cap, const char* name, size_t len);
// True when every byte of a shown name is below 0x80 and none is the escape
// byte: it crosses to every host as it stands.
bool host_name_is_ascii(const char* name, size_t len);
// The UTF-16 form of the folder part of listed paths, kept from one wide
// header to the next: the items of a folder share it, and each header then
// converts only its item's own name. It is known by the listing's number
// for the folder part and its length.
struct HostFolderForms {
    uint32_t serial = 0;
    size_t folder_len = 0;
    bool known = false;   // serial and folder_len name the folder part
    std::u16string wide;  // as host_name_from_image_wide gives it
};
// A listed path: its first folder_len bytes are its folder part (up to its
// item's name; the same bytes wherever the listing gives the same `serial`).
struct ListedPath {
    const char* path;
    size_t len;
    size_t folder_len;
    uint32_t serial;
    bool name_ascii;  // the name after the folder part as host_name_is_ascii finds it
};
// The path in UTF-16 as host_name_from_image_wide gives it, the folder part
// taken from `forms`, an ASCII name widened as it stands.
void host_listed_path_wide(wcx_char* dst, size_t cap, const ListedPath& item, HostFolderForms* forms);
// The same for wide names: any Atari letter crosses as itself, so only the
// shown names' own escapes are there.
std::string host_name_to_image_wide(const wcx_char* name);
std::string host_list_to_image_wide(const wcx_char* list);
std::u16string host_name_from_image_wide(const char* name);
// The same for the `len` bytes of name into dst, bounded to cap units with
// the terminator as host_copy_wide bounds it.
void host_name_from_image_wide(wcx_char* dst, size_t cap, const char* name, size_t len);

// Host paths as the UTF-8 the inside works with, from the narrow form (the
// ANSI code page on Windows) and from the wide form (UTF-16).
std::string host_path_from_narrow(const char* path);
std::string host_path_from_wide(const wcx_char* path);
// A double-zero-terminated host list with every name as UTF-8.
std::string host_list_from_narrow(const char* list);
std::string host_list_from_wide(const wcx_char* list);
// A UTF-8 host path in the narrow form into dst; false (dst left empty)
// when it does not fit cap bytes with its terminator: a path is never cut.
bool host_path_to_narrow(char* dst, size_t cap, const char* path);
// Wide text (zero-terminated 16-bit units) as a string; empty for null.
std::u16string host_wide_text(const wcx_char* text);
// Copy wide text into dst, bounded to cap units with the terminator, never
// cutting a surrogate pair.
void host_copy_wide(wcx_char* dst, size_t cap, const std::u16string& text);
// The same for a host path, which is never cut: false (dst left empty) when
// it does not fit.
bool host_copy_wide_path(wcx_char* dst, size_t cap, const std::u16string& path);

// The last FAT stamp turned into seconds since 1970, and its result: the
// items of one image share stamps, and each local-time conversion costs the
// C library a look at the zone file. Each archive keeps its own.
struct StampCache {
    uint32_t stamp = 0;
    int64_t unix_time = -1;
};
// The header's file_time for a FAT stamp (date high, time low).
int32_t host_time_from_stamp(uint32_t stamp, StampCache* cache);
// The header's file_attributes for a FAT attribute byte.
int32_t host_attributes_from_fat(uint8_t attributes);
// Seconds since 1970 for a FAT stamp read as local time; -1 when invalid.
int64_t host_unix_from_stamp(uint32_t stamp, StampCache* cache);
