// Loading a packer plug-in library at run time and resolving its exports.
// The host tool and the host-level tests reach the plug-in only through this.
#pragma once
#include <cstdint>
#include <string>

#include "plugin/describe_record.h"
#include "plugin/host_records.h"

// The eleven exports as the host calls them (stdcall on 32-bit Windows).
typedef void*(WCX_API* OpenArchiveFn)(OpenArchiveData* record);
typedef int32_t(WCX_API* ReadHeaderFn)(void* handle, HeaderData* header);
typedef int32_t(WCX_API* ProcessFileFn)(void* handle, int32_t operation, char* dest_folder, char* dest_name);
typedef int32_t(WCX_API* CloseArchiveFn)(void* handle);
typedef void(WCX_API* SetChangeVolProcFn)(void* handle, ChangeVolCallback callback);
typedef void(WCX_API* SetProcessDataProcFn)(void* handle, ProcessDataCallback callback);
typedef int32_t(WCX_API* PackFilesFn)(char* image_name, char* target_folder, char* source_folder, char* add_list,
                                      int32_t flags);
typedef int32_t(WCX_API* DeleteFilesFn)(char* image_name, char* delete_list);
typedef int32_t(WCX_API* GetPackerCapsFn)();
typedef void(WCX_API* ConfigurePackerFn)(void* parent, void* instance);
typedef int32_t(WCX_API* CanYouHandleThisFileFn)(char* name);
// Double Commander's start-up call, which the Linux plug-in also exports.
typedef void (*ExtensionInitializeFn)(ExtensionStartupInfo* info);

// A loaded library and its resolved exports.
struct PluginApi {
    void* module = nullptr;
    OpenArchiveFn OpenArchive = nullptr;
    ReadHeaderFn ReadHeader = nullptr;
    ProcessFileFn ProcessFile = nullptr;
    CloseArchiveFn CloseArchive = nullptr;
    SetChangeVolProcFn SetChangeVolProc = nullptr;
    SetProcessDataProcFn SetProcessDataProc = nullptr;
    PackFilesFn PackFiles = nullptr;
    DeleteFilesFn DeleteFiles = nullptr;
    GetPackerCapsFn GetPackerCaps = nullptr;
    ConfigurePackerFn ConfigurePacker = nullptr;
    CanYouHandleThisFileFn CanYouHandleThisFile = nullptr;
    ExtensionInitializeFn ExtensionInitialize = nullptr;  // where exported
    DescribeFn Describe = nullptr;  // TarnwickDescribe; null in plug-ins that lack it
};

// The export names, in the order of their ordinals.
extern const char* const plugin_export_names[11];

// Load the library at `path` and resolve all eleven exports; false with a
// message in `error` when the file does not load or an export is missing.
bool plugin_load(const char* path, PluginApi* api, std::string* error);
// Unload a library loaded by plugin_load.
void plugin_unload(PluginApi* api);
// The library file name this build of the host loads by default, from the
// folder of the program.
const char* plugin_default_name();
