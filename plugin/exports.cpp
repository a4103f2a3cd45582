// The exports of the packer interface: the eleven, their wide forms and the
// extended header; and the plug-in's own TarnwickDescribe, TarnwickMakeImage,
// TarnwickAttributes, TarnwickDescribeArchive and the others. Each one is thin:
// it converts the host's names at the boundary (narrow: the ANSI code page on
// Windows, UTF-8 on Linux; wide: UTF-16) into the UTF-8 host paths and Atari
// names the inside works with, calls one function, and never lets an
// exception reach the host.
#include <cstring>
#include <string>

#include "plugin/about.h"
#include "plugin/archive.h"
#include "plugin/delete.h"
#include "plugin/describe.h"
#include "plugin/extract.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"
#include "plugin/item_record.h"
#include "plugin/listing.h"
#include "plugin/make.h"
#include "plugin/pack.h"
#include "plugin/progress.h"

#if defined(_WIN32)
#include <windows.h>
#define EXPORT extern "C"
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The host's open record in the inside form (the name as UTF-8): opened,
// and the outcome copied back into the host's own record.
template <typename Record>
void* open_with_name(Record* record, std::string name) {
    OpenArchiveData inner{};
    inner.archive_name = record->archive_name ? name.data() : nullptr;
    inner.open_mode = record->open_mode;
    inner.open_result = record->open_result;
    // the comment fields as the host gave them, so that a record the open
    // leaves alone stays as it was
    inner.comment_buffer = reinterpret_cast<char*>(record->comment_buffer);
    inner.comment_buffer_size = record->comment_buffer_size;
    inner.comment_size = record->comment_size;
    inner.comment_state = record->comment_state;
    void* handle = nullptr;
    try {
        handle = open_archive(&inner);
    } catch (...) {
        inner.open_result = host_no_memory;
    }
    record->open_result = inner.open_result;
    if (!inner.comment_buffer) record->comment_buffer = nullptr;
    record->comment_buffer_size = inner.comment_buffer_size;
    record->comment_size = inner.comment_size;
    record->comment_state = inner.comment_state;
    return handle;
}

int32_t process_with_names(void* handle, int32_t operation, const std::string* folder, const std::string* name) {
    return process_file(static_cast<Archive*>(handle), operation, folder ? folder->c_str() : nullptr,
                        name ? name->c_str() : nullptr);
}

}  // namespace

EXPORT void* WCX_API OpenArchive(OpenArchiveData* record) {
    if (!record) return nullptr;
    try {
        return open_with_name(record, host_path_from_narrow(record->archive_name));
    } catch (...) {
        record->open_result = host_no_memory;
        return nullptr;
    }
}

EXPORT void* WCX_API OpenArchiveW(OpenArchiveDataW* record) {
    if (!record) return nullptr;
    try {
        return open_with_name(record, host_path_from_wide(record->archive_name));
    } catch (...) {
        record->open_result = host_no_memory;
        return nullptr;
    }
}

EXPORT int32_t WCX_API ReadHeader(void* handle, HeaderData* header) {
    if (!handle || !header) return host_end_archive;
    try {
        return read_header(static_cast<Archive*>(handle), header);
    } catch (...) {
        return host_bad_data;
    }
}

EXPORT int32_t WCX_API ReadHeaderEx(void* handle, HeaderDataEx* header) {
    if (!handle || !header) return host_end_archive;
    try {
        return read_header_ex(static_cast<Archive*>(handle), header);
    } catch (...) {
        return host_bad_data;
    }
}

EXPORT int32_t WCX_API ReadHeaderExW(void* handle, HeaderDataExW* header) {
    if (!handle || !header) return host_end_archive;
    try {
        return read_header_ex_w(static_cast<Archive*>(handle), header);
    } catch (...) {
        return host_bad_data;
    }
}

EXPORT int32_t WCX_API ProcessFile(void* handle, int32_t operation, char* dest_folder, char* dest_name) {
    if (operation == op_skip || operation == op_test) return host_ok;
    if (!handle) return host_bad_data;
    try {
        const std::string folder = host_path_from_narrow(dest_folder), name = host_path_from_narrow(dest_name);
        return process_with_names(handle, operation, dest_folder ? &folder : nullptr, dest_name ? &name : nullptr);
    } catch (...) {
        return host_no_memory;
    }
}

EXPORT int32_t WCX_API ProcessFileW(void* handle, int32_t operation, wcx_char* dest_folder, wcx_char* dest_name) {
    if (operation == op_skip || operation == op_test) return host_ok;
    if (!handle) return host_bad_data;
    try {
        const std::string folder = host_path_from_wide(dest_folder), name = host_path_from_wide(dest_name);
        return process_with_names(handle, operation, dest_folder ? &folder : nullptr, dest_name ? &name : nullptr);
    } catch (...) {
        return host_no_memory;
    }
}

EXPORT int32_t WCX_API CloseArchive(void* handle) {
    if (!handle) return host_ok;
    try {
        return close_archive(static_cast<Archive*>(handle));
    } catch (...) {
        return host_ok;
    }
}

EXPORT void WCX_API SetChangeVolProc(void*, ChangeVolCallback) {}

EXPORT void WCX_API SetChangeVolProcW(void*, ChangeVolCallbackW) {}

// One slot per thread for both forms, whatever the handle (an archive's or
// -1): the callback set last by the calling thread is the one its calls use.
EXPORT void WCX_API SetProcessDataProc(void*, ProcessDataCallback callback) {
    progress_of_thread() = Progress{callback, nullptr};
}

EXPORT void WCX_API SetProcessDataProcW(void*, ProcessDataCallbackW callback) {
    progress_of_thread() = Progress{nullptr, callback};
}

namespace {

// PackFiles in either width, with the choice of long names.
int32_t pack_narrow(char* image_name, char* target_folder, char* source_folder, char* add_list, int32_t flags,
                    int32_t long_names) {
    if (!image_name) return host_bad_archive;
    if (!add_list || !*add_list) return host_no_files;
    try {
        const std::string target = target_folder ? host_name_to_image(target_folder) : std::string();
        const std::string image = host_path_from_narrow(image_name), source = host_path_from_narrow(source_folder);
        const std::string hosts = host_list_from_narrow(add_list), images = host_list_to_image(add_list);
        return pack_files(image.c_str(), target_folder ? target.c_str() : nullptr, source.c_str(), hosts.c_str(),
                          images.c_str(), flags, long_names);
    } catch (...) {
        return host_no_memory;
    }
}

int32_t pack_wide(wcx_char* image_name, wcx_char* target_folder, wcx_char* source_folder, wcx_char* add_list,
                  int32_t flags, int32_t long_names) {
    if (!image_name) return host_bad_archive;
    if (!add_list || !*add_list) return host_no_files;
    try {
        const std::string target = target_folder ? host_name_to_image_wide(target_folder) : std::string();
        const std::string image = host_path_from_wide(image_name), source = host_path_from_wide(source_folder);
        const std::string hosts = host_list_from_wide(add_list), images = host_list_to_image_wide(add_list);
        return pack_files(image.c_str(), target_folder ? target.c_str() : nullptr, source.c_str(), hosts.c_str(),
                          images.c_str(), flags, long_names);
    } catch (...) {
        return host_no_memory;
    }
}

// A choice of long names that is none of the three is taken as the default.
int32_t long_names_choice(int32_t v) {
    return v == pack_long_names_on || v == pack_long_names_off ? v : pack_long_names_auto;
}

}  // namespace

EXPORT int32_t WCX_API PackFiles(char* image_name, char* target_folder, char* source_folder, char* add_list,
                                 int32_t flags) {
    return pack_narrow(image_name, target_folder, source_folder, add_list, flags, pack_long_names_auto);
}

EXPORT int32_t WCX_API PackFilesW(wcx_char* image_name, wcx_char* target_folder, wcx_char* source_folder,
                                  wcx_char* add_list, int32_t flags) {
    return pack_wide(image_name, target_folder, source_folder, add_list, flags, pack_long_names_auto);
}

// PackFiles with the choice of long names (0: as the volume speaks, 1: always,
// 2: never), which the packer interface's flags have no bit for. Only the
// host tool calls these.
EXPORT int32_t WCX_API TarnwickPackFiles(char* image_name, char* target_folder, char* source_folder,
                                         char* add_list, int32_t flags, int32_t long_names) {
    return pack_narrow(image_name, target_folder, source_folder, add_list, flags, long_names_choice(long_names));
}

EXPORT int32_t WCX_API TarnwickPackFilesW(wcx_char* image_name, wcx_char* target_folder, wcx_char* source_folder,
                                          wcx_char* add_list, int32_t flags, int32_t long_names) {
    return pack_wide(image_name, target_folder, source_folder, add_list, flags, long_names_choice(long_names));
}

EXPORT int32_t WCX_API DeleteFiles(char* image_name, char* delete_list) {
    if (!image_name) return host_bad_archive;
    if (!delete_list || !*delete_list) return host_no_files;
    try {
        const std::string image = host_path_from_narrow(image_name), items = host_list_to_image(delete_list);
        return delete_files(image.c_str(), items.c_str());
    } catch (...) {
        return host_no_memory;
    }
}

EXPORT int32_t WCX_API DeleteFilesW(wcx_char* image_name, wcx_char* delete_list) {
    if (!image_name) return host_bad_archive;
    if (!delete_list || !*delete_list) return host_no_files;
    try {
        const std::string image = host_path_from_wide(image_name), items = host_list_to_image_wide(delete_list);
        return delete_files(image.c_str(), items.c_str());
    } catch (...) {
        return host_no_memory;
    }
}

// Tarnwick has no settings: the record is accepted and nothing is kept.
EXPORT void WCX_API PackSetDefaultParams(PackDefaultParams*) {}

EXPORT int32_t WCX_API GetPackerCaps() { return packer_caps; }

// Each call works on an archive object of its own, so unpacking and packing
// may run in background threads, several at once.
EXPORT int32_t WCX_API GetBackgroundFlags() { return background_unpack | background_pack; }

EXPORT void WCX_API ConfigurePacker(void* parent, void*) { about_show(parent); }

#if !defined(_WIN32)
// Double Commander on Linux hands over its dialogs once after loading: its
// message box shows the about box (the platform has none of its own here).
EXPORT void ExtensionInitialize(ExtensionStartupInfo* info) {
    if (!info || info->struct_size < offsetof(ExtensionStartupInfo, message_box) + sizeof(info->message_box)) return;
    about_use_host_box(info->message_box);
}
#endif

EXPORT int32_t WCX_API CanYouHandleThisFile(char* name) {
    if (!name) return 0;
    try {
        return can_handle_file(host_path_from_narrow(name).c_str());
    } catch (...) {
        return 0;
    }
}

EXPORT int32_t WCX_API CanYouHandleThisFileW(wcx_char* name) {
    if (!name) return 0;
    try {
        return can_handle_file(host_path_from_wide(name).c_str());
    } catch (...) {
        return 0;
    }
}

// The image's container, layout and volumes with their free space, which
// the packer interface has no call for. Only the host tool calls it, so its
// image name is UTF-8 on every build, as the tool's own strings are.
EXPORT int32_t WCX_API TarnwickDescribe(char* image_name, DescribeRecord* record) {
    if (!image_name) return host_bad_archive;
    if (!record) return host_bad_data;
    try {
        return describe_image(image_name, record);
    } catch (...) {
        return host_no_memory;
    }
}

// The same for the image of an archive the host has open (OpenArchive's
// handle), before CloseArchive: the host tool's listing ends with the free
// space without loading the image a second time.
EXPORT int32_t WCX_API TarnwickDescribeArchive(void* handle, DescribeRecord* record) {
    if (!handle) return host_bad_archive;
    if (!record) return host_bad_data;
    try {
        return describe_archive(static_cast<Archive*>(handle), record);
    } catch (...) {
        return host_no_memory;
    }
}

// An empty floppy or hard-disk image at a new name, which the packer
// interface can make only while adding files. The host tool's call; its
// image name is UTF-8 on every build, as for TarnwickDescribe.
EXPORT int32_t WCX_API TarnwickMakeImage(char* image_name, MakeRecord* record) {
    if (!image_name || !*image_name) return host_bad_archive;
    if (!record) return host_bad_data;
    try {
        return make_image(image_name, record);
    } catch (...) {
        return host_no_memory;
    }
}

// The FAT attribute byte of the item ReadHeader reported last (read-only 1,
// hidden 2, system 4, folder 16, archive 32), which the Linux header carries
// only as Unix mode bits; -1 when no item was reported. The host tool's call.
EXPORT int32_t WCX_API TarnwickAttributes(void* handle) {
    return listing_attributes(static_cast<const Archive*>(handle));
}

// Set (null: clear) the calling thread's callback for the name each item of
// its adds got, which the packer interface has no way to tell. The host
// tool's call.
EXPORT void WCX_API TarnwickSetAddedNameProc(AddedNameCallback callback, void* context) {
    added_names_of_thread() = AddedNames{callback, context};
}

// The 8.3 name of the item that ReadHeader reported last, as UTF-8 (empty
// for the folder of an empty drive), which the header records have no room
// for: the host tool names it in JSON and finds items by it. host_ok, or
// host_bad_data when no item was reported or the room is too small.
EXPORT int32_t WCX_API TarnwickShortName(void* handle, char* name, int32_t size) {
    try {
        return listing_short_name(static_cast<Archive*>(handle), name, size);
    } catch (...) {
        return host_no_memory;
    }
}

// The FAT attribute byte and the 8.3 name of the item that ReadHeader
// reported last in one record (plugin/item_record.h): what TarnwickAttributes
// and TarnwickShortName tell, for one call per item. The host tool's call.
EXPORT int32_t WCX_API TarnwickItem(void* handle, ItemRecord* record) {
    try {
        return listing_item(static_cast<Archive*>(handle), record);
    } catch (...) {
        return host_no_memory;
    }
}

#if defined(_WIN32)
// Load and unload notifications need no work.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
