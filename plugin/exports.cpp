// The eleven exports of the packer interface, and TarnwickDescribe. Each one is thin: it converts
// the host's names at the boundary, calls one function, and never lets an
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
#include "plugin/listing.h"
#include "plugin/pack.h"
#include "plugin/progress.h"

#if defined(_WIN32)
#include <windows.h>
#define EXPORT extern "C"
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

EXPORT void* WCX_API OpenArchive(OpenArchiveData* record) {
    if (!record) return nullptr;
    try {
        return open_archive(record);
    } catch (...) {
        record->open_result = host_no_memory;
        return nullptr;
    }
}

EXPORT int32_t WCX_API ReadHeader(void* handle, HeaderData* header) {
    if (!handle || !header) return host_end_archive;
    try {
        return read_header(static_cast<ArchiveHandle*>(handle), header);
    } catch (...) {
        return host_bad_data;
    }
}

EXPORT int32_t WCX_API ProcessFile(void* handle, int32_t operation, char* dest_folder, char* dest_name) {
    if (operation == op_skip || operation == op_test) return host_ok;
    if (!handle) return host_bad_data;
    try {
        return process_file(static_cast<ArchiveHandle*>(handle), operation, dest_folder, dest_name);
    } catch (...) {
        return host_no_memory;
    }
}

EXPORT int32_t WCX_API CloseArchive(void* handle) {
    if (!handle) return host_ok;
    try {
        return close_archive(static_cast<ArchiveHandle*>(handle));
    } catch (...) {
        return host_ok;
    }
}

EXPORT void WCX_API SetChangeVolProc(void*, ChangeVolCallback) {}

EXPORT void WCX_API SetProcessDataProc(void*, ProcessDataCallback callback) { g_process_data = callback; }

EXPORT int32_t WCX_API PackFiles(char* image_name, char* target_folder, char* source_folder, char* add_list,
                                 int32_t flags) {
    if (!image_name) return host_bad_archive;
    if (!add_list || !*add_list) return host_no_files;
    try {
        std::string target = target_folder ? host_name_to_image(target_folder) : std::string();
        std::string images = host_list_to_image(add_list);
        return pack_files(image_name, target_folder ? target.c_str() : nullptr, source_folder ? source_folder : "",
                          add_list, images.c_str(), flags);
    } catch (...) {
        return host_no_memory;
    }
}

EXPORT int32_t WCX_API DeleteFiles(char* image_name, char* delete_list) {
    if (!image_name) return host_bad_archive;
    if (!delete_list || !*delete_list) return host_no_files;
    try {
        std::string items = host_list_to_image(delete_list);
        return delete_files(image_name, items.c_str());
    } catch (...) {
        return host_no_memory;
    }
}

EXPORT int32_t WCX_API GetPackerCaps() { return packer_caps; }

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
        return can_handle_file(name);
    } catch (...) {
        return 0;
    }
}

// The image's container, layout and volumes with their free space, which
// the packer interface has no call for.
EXPORT int32_t WCX_API TarnwickDescribe(char* image_name, DescribeRecord* record) {
    if (!image_name) return host_bad_archive;
    if (!record) return host_bad_data;
    try {
        return describe_image(image_name, record);
    } catch (...) {
        return host_no_memory;
    }
}

#if defined(_WIN32)
// Load and unload notifications need no work.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
