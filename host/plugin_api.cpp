// Run-time loading of the plug-in: dlopen on Linux, LoadLibraryA on Windows.
#include "host/plugin_api.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

const char* const plugin_export_names[11] = {
    "CanYouHandleThisFile", "CloseArchive", "ConfigurePacker",  "DeleteFiles",      "GetPackerCaps",     "OpenArchive",
    "PackFiles",            "ProcessFile",  "ReadHeader",       "SetChangeVolProc", "SetProcessDataProc",
};

namespace {

#if defined(_WIN32)
// Open a library file; null on failure with the system's reason in `error`.
void* module_open(const char* path, std::string* error) {
    HMODULE m = LoadLibraryA(path);
    if (!m) {
        DWORD code = GetLastError();
        char text[256] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                       sizeof text, nullptr);
        std::string why = text;
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
        *error = "cannot load (Windows error " + std::to_string(code) + (why.empty() ? "" : ": " + why) + ")";
    }
    return reinterpret_cast<void*>(m);
}

// Address of an exported symbol, or null.
void* module_symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// Release a library.
void module_close(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
#else
// Open a library file; null on failure with the loader's reason in `error`.
void* module_open(const char* path, std::string* error) {
    // A bare name would make dlopen search the system paths instead of the file meant.
    std::string name = std::strchr(path, '/') ? path : std::string("./") + path;
    void* m = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) {
        const char* why = dlerror();
        *error = why ? why : "cannot load";
    }
    return m;
}

// Address of an exported symbol, or null.
void* module_symbol(void* module, const char* name) { return dlsym(module, name); }

// Release a library.
void module_close(void* module) { dlclose(module); }
#endif

// Resolve one export into a typed pointer; false when it is missing.
template <typename Fn>
bool resolve(void* module, const char* name, Fn* out, std::string* missing) {
    *out = reinterpret_cast<Fn>(module_symbol(module, name));
    if (*out) return true;
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
}

}  // namespace

// Load the library and resolve every export.
bool plugin_load(const char* path, PluginApi* api, std::string* error) {
    *api = PluginApi{};
    std::string why;
    void* m = module_open(path, &why);
    if (!m) {
        // dlerror names the file itself.
        *error = why.compare(0, std::strlen(path), path) == 0 ? why : std::string(path) + ": " + why;
        return false;
    }
    std::string missing;
    bool ok = resolve(m, "OpenArchive", &api->OpenArchive, &missing);
    ok &= resolve(m, "ReadHeader", &api->ReadHeader, &missing);
    ok &= resolve(m, "ProcessFile", &api->ProcessFile, &missing);
    ok &= resolve(m, "CloseArchive", &api->CloseArchive, &missing);
    ok &= resolve(m, "SetChangeVolProc", &api->SetChangeVolProc, &missing);
    ok &= resolve(m, "SetProcessDataProc", &api->SetProcessDataProc, &missing);
    ok &= resolve(m, "PackFiles", &api->PackFiles, &missing);
    ok &= resolve(m, "DeleteFiles", &api->DeleteFiles, &missing);
    ok &= resolve(m, "GetPackerCaps", &api->GetPackerCaps, &missing);
    ok &= resolve(m, "ConfigurePacker", &api->ConfigurePacker, &missing);
    ok &= resolve(m, "CanYouHandleThisFile", &api->CanYouHandleThisFile, &missing);
    if (!ok) {
        module_close(m);
        *api = PluginApi{};
        *error = std::string(path) + ": not a packer plug-in (missing export " + missing + ")";
        return false;
    }
    api->module = m;
    api->ExtensionInitialize = reinterpret_cast<ExtensionInitializeFn>(module_symbol(m, "ExtensionInitialize"));
    api->Describe = reinterpret_cast<DescribeFn>(module_symbol(m, "TarnwickDescribe"));
    return true;
}

// Unload the library and forget its exports.
void plugin_unload(PluginApi* api) {
    if (api->module) module_close(api->module);
    *api = PluginApi{};
}

// The library name for this build: .wcx64 for 64-bit Windows, else .wcx.
const char* plugin_default_name() {
#if defined(_WIN64)
    return "tarnwick.wcx64";
#else
    return "tarnwick.wcx";
#endif
}
