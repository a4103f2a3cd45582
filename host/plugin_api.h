// Loading a packer plug-in library at run time and resolving its exports.
// The host tool and the host-level tests reach the plug-in only through this.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/added_names.h"
#include "plugin/describe_record.h"
#include "plugin/host_records.h"
#include "plugin/item_record.h"
#include "plugin/make_record.h"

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
// The wide and extended exports.
typedef void*(WCX_API* OpenArchiveWFn)(OpenArchiveDataW* record);
typedef int32_t(WCX_API* ReadHeaderExFn)(void* handle, HeaderDataEx* header);
typedef int32_t(WCX_API* ReadHeaderExWFn)(void* handle, HeaderDataExW* header);
typedef int32_t(WCX_API* ProcessFileWFn)(void* handle, int32_t operation, wcx_char* dest_folder, wcx_char* dest_name);
typedef int32_t(WCX_API* PackFilesWFn)(wcx_char* image_name, wcx_char* target_folder, wcx_char* source_folder,
                                       wcx_char* add_list, int32_t flags);
typedef int32_t(WCX_API* DeleteFilesWFn)(wcx_char* image_name, wcx_char* delete_list);
typedef int32_t(WCX_API* CanYouHandleThisFileWFn)(wcx_char* name);
typedef void(WCX_API* SetChangeVolProcWFn)(void* handle, ChangeVolCallbackW callback);
typedef void(WCX_API* SetProcessDataProcWFn)(void* handle, ProcessDataCallbackW callback);
typedef void(WCX_API* PackSetDefaultParamsFn)(PackDefaultParams* params);
typedef int32_t(WCX_API* GetBackgroundFlagsFn)();
// The plug-in's own: the FAT attribute byte of the item reported last, -1 without one.
typedef int32_t(WCX_API* AttributesFn)(void* handle);
// The plug-in's own: the callback for the names an add gives its items.
typedef void(WCX_API* SetAddedNameProcFn)(AddedNameCallback callback, void* context);
// The plug-in's own PackFiles with the choice of long names (0 as the
// volume speaks, 1 always, 2 never).
typedef int32_t(WCX_API* TarnwickPackFilesFn)(char* image_name, char* target_folder, char* source_folder,
                                              char* add_list, int32_t flags, int32_t long_names);
typedef int32_t(WCX_API* TarnwickPackFilesWFn)(wcx_char* image_name, wcx_char* target_folder,
                                               wcx_char* source_folder, wcx_char* add_list, int32_t flags,
                                               int32_t long_names);
// The plug-in's own: the 8.3 name of the item reported last, as UTF-8.
typedef int32_t(WCX_API* TarnwickShortNameFn)(void* handle, char* name, int32_t size);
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
    DescribeArchiveFn DescribeArchive = nullptr;  // TarnwickDescribeArchive; null in plug-ins that lack it
    MakeFn Make = nullptr;          // TarnwickMakeImage; null in plug-ins that lack it
    AttributesFn Attributes = nullptr;  // TarnwickAttributes; null in plug-ins that lack it
    SetAddedNameProcFn SetAddedNameProc = nullptr;  // TarnwickSetAddedNameProc; null where it lacks
    // PackFiles with the choice of long names; null in plug-ins that lack them
    TarnwickPackFilesFn TarnwickPackFiles = nullptr;
    TarnwickPackFilesWFn TarnwickPackFilesW = nullptr;
    TarnwickShortNameFn TarnwickShortName = nullptr;  // null in plug-ins that lack it
    ItemFn Item = nullptr;  // TarnwickItem: both of the two above in one call; null where it lacks
    // The wide and extended exports, null where the library has none.
    OpenArchiveWFn OpenArchiveW = nullptr;
    ReadHeaderExFn ReadHeaderEx = nullptr;
    ReadHeaderExWFn ReadHeaderExW = nullptr;
    ProcessFileWFn ProcessFileW = nullptr;
    PackFilesWFn PackFilesW = nullptr;
    DeleteFilesWFn DeleteFilesW = nullptr;
    CanYouHandleThisFileWFn CanYouHandleThisFileW = nullptr;
    SetChangeVolProcWFn SetChangeVolProcW = nullptr;
    SetProcessDataProcWFn SetProcessDataProcW = nullptr;
    PackSetDefaultParamsFn PackSetDefaultParams = nullptr;
    GetBackgroundFlagsFn GetBackgroundFlags = nullptr;
    // True when the calls below go through the wide exports: on Windows,
    // when the library has every one of them.
    bool wide = false;
};

// The export names, in the order of their ordinals.
extern const char* const plugin_export_names[11];

// Load the library at `path` and resolve all eleven exports; false with a
// message in `error` when the file does not load or an export is missing.
bool plugin_load(const char* path, PluginApi* api, std::string* error);
// The host's calls in the tool's own text, UTF-8, through the wide exports
// when `wide` is set and through the narrow ones otherwise (their text is
// the ANSI code page on Windows, UTF-8 on Linux).
struct PluginHeader {
    std::string path;  // the file name as reported, as UTF-8
    uint32_t size = 0, attributes = 0, time = 0;
    // The extended records handed to the plug-in, made at the first read and
    // reused by the later ones, as a file manager reuses its record.
    std::unique_ptr<HeaderDataExW> wide_record;
    std::unique_ptr<HeaderDataEx> ex_record;
};
// OpenArchive; null with *open_result set when the image does not open.
void* plugin_open(const PluginApi& api, const std::string& image, int32_t mode, int32_t* open_result);
// ReadHeader (ReadHeaderExW when wide): 0 with *out filled, or its code.
int32_t plugin_read(const PluginApi& api, void* handle, PluginHeader* out);
// ProcessFile; null stands for an absent folder or name.
int32_t plugin_process(const PluginApi& api, void* handle, int32_t operation, const std::string* folder,
                       const std::string* name);
// PackFiles and DeleteFiles with a double-zero-terminated UTF-8 list. A
// choice of long names other than 0 goes through the plug-in's own
// TarnwickPackFiles; a plug-in without it gives plugin_no_long_names.
constexpr int32_t plugin_no_long_names = -1;
int32_t plugin_pack(const PluginApi& api, const std::string& image, const std::string* target,
                    const std::string& source, const std::vector<char>& list, int32_t flags,
                    int32_t long_names = 0);
int32_t plugin_delete(const PluginApi& api, const std::string& image, const std::vector<char>& list);
// A name an add gave: the item as the list gave it, its path as the image lists it.
struct HeardName {
    std::string host, image;
};
// Have TarnwickSetAddedNameProc append the names of the adds that follow to
// `into` (null: no longer); false when the plug-in cannot tell them.
bool plugin_hear_added_names(const PluginApi& api, std::vector<HeardName>* into);
// TarnwickDescribe into a record of this host's version; false when the
// plug-in has no such export (*rc 0) or the image does not open (*rc its code).
bool plugin_describe(const PluginApi& api, const std::string& image, DescribeRecord* record, int32_t* rc);
// TarnwickDescribeArchive of an open handle into a record of this host's
// version; false when the plug-in has no such export or it fails.
bool plugin_describe_archive(const PluginApi& api, void* handle, DescribeRecord* record);
// Why the image's volume was refused, as TarnwickDescribe words it; empty
// when it says nothing.
std::string plugin_refusal(const PluginApi& api, const std::string& image);
// "drive C is cut short: 10240 of its 131072 sectors are in the file", for
// volume i of a described disk; empty when it is whole (or the plug-in
// describes no cut drives).
std::string plugin_cut_text(const DescribeRecord& record, uint32_t i);
// The progress callback in UTF-8 (null: none); the change-volume one is
// always switched off, as no image spans volumes.
typedef int32_t (*PluginProgressFn)(const std::string& name, int32_t size);
void plugin_set_progress(const PluginApi& api, PluginProgressFn callback);
// UTF-8 and the wide text of the exports.
std::u16string plugin_wide(const std::string& utf8);
std::string plugin_utf8(const wcx_char* wide);
// UTF-8 and the narrow text of the exports (the ANSI code page on Windows).
std::string plugin_narrow(const std::string& utf8);
std::string plugin_from_narrow(const char* narrow);

// Unload a library loaded by plugin_load.
void plugin_unload(PluginApi* api);
// The library file name this build of the host loads by default, from the
// folder of the program.
const char* plugin_default_name();
