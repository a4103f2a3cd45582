// The records, callback types and result codes of the host's packer
// interface, declared here from their published layout.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define WCX_API __stdcall
#else
#define WCX_API
#endif

// Result codes as the host reads them.
enum HostResult : int32_t {
    host_ok = 0,
    host_end_archive = 10,
    host_no_memory = 11,
    host_bad_data = 12,
    host_bad_archive = 13,
    host_unknown_format = 14,
    host_cannot_open = 15,
    host_cannot_create = 16,
    host_cannot_close = 17,
    host_read_error = 18,
    host_write_error = 19,
    host_small_buffer = 20,
    host_no_files = 22,
    host_too_many_files = 23,
    host_not_supported = 24,
};

// The capability word: create, modify, multiple, delete, options, by content, search text.
constexpr int32_t packer_caps = 1 | 2 | 4 | 8 | 16 | 64 | 128;

// GetBackgroundFlags: unpacking and packing may run in background threads.
constexpr int32_t background_unpack = 1;
constexpr int32_t background_pack = 2;

// ProcessFile operations.
constexpr int32_t op_skip = 0;
constexpr int32_t op_test = 1;
constexpr int32_t op_extract = 2;
// PackFiles flag: delete the host files after adding them.
constexpr int32_t pack_flag_move = 1;

// Wide text of the host interface: UTF-16 in 16-bit units on every
// platform (Double Commander's wide character on Linux is 16-bit as well).
typedef char16_t wcx_char;

typedef int32_t(WCX_API* ProcessDataCallback)(char* name, int32_t size);
typedef int32_t(WCX_API* ChangeVolCallback)(char* name, int32_t mode);
typedef int32_t(WCX_API* ProcessDataCallbackW)(wcx_char* name, int32_t size);
typedef int32_t(WCX_API* ChangeVolCallbackW)(wcx_char* name, int32_t mode);

// Passed by the host to OpenArchive.
struct OpenArchiveData {
    char* archive_name;
    int32_t open_mode;
    int32_t open_result;
    char* comment_buffer;
    int32_t comment_buffer_size;
    int32_t comment_size;
    int32_t comment_state;
};

// Filled by ReadHeader for one listed item.
struct HeaderData {
    char archive_name[260];
    char file_name[260];
    int32_t host_flags;      // the host's own; not written
    int32_t packed_size;
    int32_t unpacked_size;
    int32_t host_os;         // the host's own; not written
    int32_t file_crc;
    int32_t file_time;
    int32_t unpack_version;
    int32_t method;
    int32_t file_attributes;
    char* comment_buffer;
    int32_t comment_buffer_size;
    int32_t comment_size;
    int32_t comment_state;
};

static_assert(offsetof(OpenArchiveData, archive_name) == 0);
static_assert(offsetof(HeaderData, archive_name) == 0);
static_assert(offsetof(HeaderData, file_name) == 260);
static_assert(offsetof(HeaderData, host_flags) == 520);
static_assert(offsetof(HeaderData, packed_size) == 524);
static_assert(offsetof(HeaderData, unpacked_size) == 528);
static_assert(offsetof(HeaderData, host_os) == 532);
static_assert(offsetof(HeaderData, file_crc) == 536);
static_assert(offsetof(HeaderData, file_time) == 540);
static_assert(offsetof(HeaderData, unpack_version) == 544);
static_assert(offsetof(HeaderData, method) == 548);
static_assert(offsetof(HeaderData, file_attributes) == 552);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(OpenArchiveData, open_mode) == 4);
static_assert(offsetof(OpenArchiveData, open_result) == 8);
static_assert(offsetof(OpenArchiveData, comment_buffer) == 12);
static_assert(offsetof(OpenArchiveData, comment_buffer_size) == 16);
static_assert(offsetof(OpenArchiveData, comment_size) == 20);
static_assert(offsetof(OpenArchiveData, comment_state) == 24);
static_assert(sizeof(OpenArchiveData) == 28);
static_assert(offsetof(HeaderData, comment_buffer) == 556);
static_assert(offsetof(HeaderData, comment_buffer_size) == 560);
static_assert(offsetof(HeaderData, comment_size) == 564);
static_assert(offsetof(HeaderData, comment_state) == 568);
static_assert(sizeof(HeaderData) == 572);
#else
static_assert(offsetof(OpenArchiveData, open_mode) == 8);
static_assert(offsetof(OpenArchiveData, open_result) == 12);
static_assert(offsetof(OpenArchiveData, comment_buffer) == 16);
static_assert(offsetof(OpenArchiveData, comment_buffer_size) == 24);
static_assert(offsetof(OpenArchiveData, comment_size) == 28);
static_assert(offsetof(OpenArchiveData, comment_state) == 32);
static_assert(sizeof(OpenArchiveData) == 40);
static_assert(offsetof(HeaderData, comment_buffer) == 560);
static_assert(offsetof(HeaderData, comment_buffer_size) == 568);
static_assert(offsetof(HeaderData, comment_size) == 572);
static_assert(offsetof(HeaderData, comment_state) == 576);
static_assert(sizeof(HeaderData) == 584);
#endif

// The wide form of OpenArchiveData, field for field.
struct OpenArchiveDataW {
    wcx_char* archive_name;
    int32_t open_mode;
    int32_t open_result;
    wcx_char* comment_buffer;
    int32_t comment_buffer_size;
    int32_t comment_size;
    int32_t comment_state;
};

// Characters of the two names of the extended header records.
constexpr size_t header_ex_name_chars = 1024;

// The extended header, filled by ReadHeaderEx (narrow) and ReadHeaderExW
// (wide). Sizes come as low and high halves. The record ends at `reserved`
// for one host and goes on for another: nothing past it is ever written,
// and `reserved` itself is left as the host gave it.
template <typename Char>
struct HeaderDataExOf {
    Char archive_name[header_ex_name_chars];
    Char file_name[header_ex_name_chars];
    int32_t host_flags;      // the host's own; not written
    uint32_t packed_size;
    uint32_t packed_size_high;
    uint32_t unpacked_size;
    uint32_t unpacked_size_high;
    int32_t host_os;         // the host's own; not written
    int32_t file_crc;
    int32_t file_time;
    int32_t unpack_version;
    int32_t method;
    int32_t file_attributes;
    char* comment_buffer;
    int32_t comment_buffer_size;
    int32_t comment_size;
    int32_t comment_state;
    char reserved[1024];
};
using HeaderDataEx = HeaderDataExOf<char>;
using HeaderDataExW = HeaderDataExOf<wcx_char>;

// PackSetDefaultParams' record, packed. Tarnwick has no settings to keep.
#pragma pack(push, 1)
struct PackDefaultParams {
    int32_t size;
    uint32_t interface_version_low;
    uint32_t interface_version_high;
    char default_ini_name[260];
};
#pragma pack(pop)

static_assert(sizeof(wcx_char) == 2);
static_assert(offsetof(OpenArchiveDataW, archive_name) == 0);
static_assert(sizeof(PackDefaultParams) == 272);
static_assert(offsetof(PackDefaultParams, default_ini_name) == 12);
static_assert(offsetof(HeaderDataEx, file_name) == 1024);
static_assert(offsetof(HeaderDataEx, host_flags) == 2048);
static_assert(offsetof(HeaderDataEx, packed_size) == 2052);
static_assert(offsetof(HeaderDataEx, packed_size_high) == 2056);
static_assert(offsetof(HeaderDataEx, unpacked_size) == 2060);
static_assert(offsetof(HeaderDataEx, unpacked_size_high) == 2064);
static_assert(offsetof(HeaderDataEx, host_os) == 2068);
static_assert(offsetof(HeaderDataEx, file_crc) == 2072);
static_assert(offsetof(HeaderDataEx, file_time) == 2076);
static_assert(offsetof(HeaderDataEx, unpack_version) == 2080);
static_assert(offsetof(HeaderDataEx, method) == 2084);
static_assert(offsetof(HeaderDataEx, file_attributes) == 2088);
static_assert(offsetof(HeaderDataExW, file_name) == 2048);
static_assert(offsetof(HeaderDataExW, host_flags) == 4096);
static_assert(offsetof(HeaderDataExW, packed_size) == 4100);
static_assert(offsetof(HeaderDataExW, packed_size_high) == 4104);
static_assert(offsetof(HeaderDataExW, unpacked_size) == 4108);
static_assert(offsetof(HeaderDataExW, unpacked_size_high) == 4112);
static_assert(offsetof(HeaderDataExW, host_os) == 4116);
static_assert(offsetof(HeaderDataExW, file_crc) == 4120);
static_assert(offsetof(HeaderDataExW, file_time) == 4124);
static_assert(offsetof(HeaderDataExW, unpack_version) == 4128);
static_assert(offsetof(HeaderDataExW, method) == 4132);
static_assert(offsetof(HeaderDataExW, file_attributes) == 4136);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(OpenArchiveDataW, open_mode) == 4);
static_assert(offsetof(OpenArchiveDataW, open_result) == 8);
static_assert(offsetof(OpenArchiveDataW, comment_buffer) == 12);
static_assert(offsetof(OpenArchiveDataW, comment_buffer_size) == 16);
static_assert(offsetof(OpenArchiveDataW, comment_size) == 20);
static_assert(offsetof(OpenArchiveDataW, comment_state) == 24);
static_assert(sizeof(OpenArchiveDataW) == 28);
static_assert(offsetof(HeaderDataEx, comment_buffer) == 2092);
static_assert(offsetof(HeaderDataEx, comment_buffer_size) == 2096);
static_assert(offsetof(HeaderDataEx, comment_size) == 2100);
static_assert(offsetof(HeaderDataEx, comment_state) == 2104);
static_assert(offsetof(HeaderDataEx, reserved) == 2108);
static_assert(sizeof(HeaderDataEx) == 3132);
static_assert(offsetof(HeaderDataExW, comment_buffer) == 4140);
static_assert(offsetof(HeaderDataExW, comment_buffer_size) == 4144);
static_assert(offsetof(HeaderDataExW, comment_size) == 4148);
static_assert(offsetof(HeaderDataExW, comment_state) == 4152);
static_assert(offsetof(HeaderDataExW, reserved) == 4156);
static_assert(sizeof(HeaderDataExW) == 5180);
#else
static_assert(offsetof(OpenArchiveDataW, open_mode) == 8);
static_assert(offsetof(OpenArchiveDataW, open_result) == 12);
static_assert(offsetof(OpenArchiveDataW, comment_buffer) == 16);
static_assert(offsetof(OpenArchiveDataW, comment_buffer_size) == 24);
static_assert(offsetof(OpenArchiveDataW, comment_size) == 28);
static_assert(offsetof(OpenArchiveDataW, comment_state) == 32);
static_assert(sizeof(OpenArchiveDataW) == 40);
static_assert(offsetof(HeaderDataEx, comment_buffer) == 2096);
static_assert(offsetof(HeaderDataEx, comment_buffer_size) == 2104);
static_assert(offsetof(HeaderDataEx, comment_size) == 2108);
static_assert(offsetof(HeaderDataEx, comment_state) == 2112);
static_assert(offsetof(HeaderDataEx, reserved) == 2116);
// 3140 bytes up to the end of reserved, then the padding to 8
static_assert(sizeof(HeaderDataEx) == 3144);
static_assert(offsetof(HeaderDataExW, comment_buffer) == 4144);
static_assert(offsetof(HeaderDataExW, comment_buffer_size) == 4152);
static_assert(offsetof(HeaderDataExW, comment_size) == 4156);
static_assert(offsetof(HeaderDataExW, comment_state) == 4160);
static_assert(offsetof(HeaderDataExW, reserved) == 4164);
static_assert(sizeof(HeaderDataExW) == 5192);
#endif

// Double Commander's start-up record on Linux (ExtensionInitialize), packed.
// Only its message box is used; the record is the host's and is not kept.
typedef int (*HostMessageBox)(const char* text, const char* caption, long flags);
constexpr size_t extension_dir_bytes = 16384;
#pragma pack(push, 1)
struct ExtensionStartupInfo {
    uint32_t struct_size;
    char plugin_dir[extension_dir_bytes];
    char plugin_conf_dir[extension_dir_bytes];
    void* input_box;
    HostMessageBox message_box;
};
#pragma pack(pop)
static_assert(offsetof(ExtensionStartupInfo, plugin_dir) == 4);
static_assert(offsetof(ExtensionStartupInfo, input_box) == 4 + 2 * extension_dir_bytes);
static_assert(offsetof(ExtensionStartupInfo, message_box) == 4 + 2 * extension_dir_bytes + sizeof(void*));
