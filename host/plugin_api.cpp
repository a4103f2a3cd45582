// Run-time loading of the plug-in (dlopen on Linux, LoadLibraryW on Windows)
// and the calls the host makes, in UTF-8.
#include "host/plugin_api.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// Finds a plug-in library's entry points at run time and turns the host's UTF-8 calls into calls
// on them. plugin_load must succeed first: it fills a PluginApi with function pointers and sets
// the `wide` flag, which the open, read, process, pack, delete and progress calls test to pick the
// wide or the narrow exports. Names are converted on the way in and out by plugin_wide,
// plugin_utf8, plugin_narrow and plugin_from_narrow, and travel in writable buffers that live for
// one call. Exports outside the required eleven stay null when absent, so the wrappers here test
// them before use. The progress callback is state of the whole process, not of one PluginApi.
const char* const plugin_export_names[11] = {
    "CanYouHandleThisFile", "CloseArchive", "ConfigurePacker",  "DeleteFiles",      "GetPackerCaps",     "OpenArchive",
    "PackFiles",            "ProcessFile",  "ReadHeader",       "SetChangeVolProc", "SetProcessDataProc",
};

namespace {

#if defined(_WIN32)
// Open a library file; null on failure with the system's reason in `error`.
void* module_open(const char* path, std::string* error) {
    const std::u16string wide = plugin_wide(path);
    // wchar_t is 16 bits on Windows, so the UTF-16 text can be handed over through a cast without
    // a copy.
    HMODULE m = LoadLibraryW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    if (!m) {
        // Read the code at once: a later system call may overwrite the thread's last error.
        DWORD code = GetLastError();
        char text[256] = "";
        // IGNORE_INSERTS is needed because no arguments are passed for the %1 style placeholders
        // some system messages hold. If the call fails, `text` stays empty and the message carries
        // the number alone.
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                       sizeof text, nullptr);
        // System messages end in a line break, which would split the host's one-line error, so
        // trailing CR, LF and blanks are cut.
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
    // RTLD_NOW binds every undefined function at load, so a missing dependency fails here with a
    // message and not in the middle of a later call. RTLD_LOCAL keeps the plug-in's symbols from
    // being used to resolve those of other libraries.
    void* m = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) {
        // dlerror clears its state when read, so the pointer is fetched once and then tested.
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
    // Names are gathered over several calls into one comma-separated text, such as "ReadHeader,
    // PackFiles", so one failed load reports every gap.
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
    // On failure `api` is already reset to nulls. The path is put in front of the reason only when
    // the reason does not begin with it, which avoids naming the file twice.
    if (!m) {
        // dlerror names the file itself.
        *error = why.compare(0, std::strlen(path), path) == 0 ? why : std::string(path) + ": " + why;
        return false;
    }
    std::string missing;
    // `&=` does not short-circuit as && would: each lookup runs even after one has failed, so
    // `missing` ends up complete.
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
        // `api->module` is not set yet, so the library is closed through `m`. The pointers
        // resolved so far lead into it and are reset too, leaving the caller nothing to call.
        module_close(m);
        *api = PluginApi{};
        *error = std::string(path) + ": not a packer plug-in (missing export " + missing + ")";
        return false;
    }
    api->module = m;
    // From here on lookups are optional: an absent symbol leaves its pointer null and does not
    // fail the load.
    api->ExtensionInitialize = reinterpret_cast<ExtensionInitializeFn>(module_symbol(m, "ExtensionInitialize"));
    api->Describe = reinterpret_cast<DescribeFn>(module_symbol(m, "TarnwickDescribe"));
    api->DescribeArchive = reinterpret_cast<DescribeArchiveFn>(module_symbol(m, "TarnwickDescribeArchive"));
    api->Make = reinterpret_cast<MakeFn>(module_symbol(m, "TarnwickMakeImage"));
    api->Attributes = reinterpret_cast<AttributesFn>(module_symbol(m, "TarnwickAttributes"));
    api->SetAddedNameProc = reinterpret_cast<SetAddedNameProcFn>(module_symbol(m, "TarnwickSetAddedNameProc"));
    api->TarnwickPackFiles = reinterpret_cast<TarnwickPackFilesFn>(module_symbol(m, "TarnwickPackFiles"));
    api->TarnwickPackFilesW = reinterpret_cast<TarnwickPackFilesWFn>(module_symbol(m, "TarnwickPackFilesW"));
    api->TarnwickShortName = reinterpret_cast<TarnwickShortNameFn>(module_symbol(m, "TarnwickShortName"));
    api->Item = reinterpret_cast<ItemFn>(module_symbol(m, "TarnwickItem"));
    // Takes the names resolve reports for the optional exports; it is not read, since their
    // absence is no error.
    std::string absent;
    // `wide` stays true only if all the W exports are found, because the wrappers switch over as a
    // whole: a handle from OpenArchiveW is then read by ReadHeaderExW and processed by
    // ProcessFileW. The lookups whose result is dropped, such as ReadHeaderEx, have no say in it.
    bool wide = resolve(m, "OpenArchiveW", &api->OpenArchiveW, &absent);
    resolve(m, "ReadHeaderEx", &api->ReadHeaderEx, &absent);
    wide &= resolve(m, "ReadHeaderExW", &api->ReadHeaderExW, &absent);
    wide &= resolve(m, "ProcessFileW", &api->ProcessFileW, &absent);
    wide &= resolve(m, "PackFilesW", &api->PackFilesW, &absent);
    wide &= resolve(m, "DeleteFilesW", &api->DeleteFilesW, &absent);
    wide &= resolve(m, "CanYouHandleThisFileW", &api->CanYouHandleThisFileW, &absent);
    wide &= resolve(m, "SetChangeVolProcW", &api->SetChangeVolProcW, &absent);
    wide &= resolve(m, "SetProcessDataProcW", &api->SetProcessDataProcW, &absent);
    resolve(m, "PackSetDefaultParams", &api->PackSetDefaultParams, &absent);
    resolve(m, "GetBackgroundFlags", &api->GetBackgroundFlags, &absent);
#if defined(_WIN32)
    // Narrow names on Windows are in the ANSI code page, which cannot carry
    // every path; Linux's narrow names are UTF-8 and carry them all.
    api->wide = wide;
#else
    (void)wide;
#endif
    // Called once after loading, before anything else, as a file manager does.
    if (api->PackSetDefaultParams) {
        // The braces zero the whole record, so the fields not set here reach the plug-in as 0;
        // `size` tells it how large a record this host passes.
        PackDefaultParams params{};
        params.size = int32_t(sizeof params);
        api->PackSetDefaultParams(&params);
    }
    return true;
}

// Unload the library and forget its exports.
void plugin_unload(PluginApi* api) {
    // A PluginApi that was never loaded, or is unloaded already, has a null module and is merely
    // reset. Copies of the struct keep their old pointers, which must not be called afterwards.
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

// UTF-8 and UTF-16.
std::u16string plugin_wide(const std::string& utf8) {
    // Decodes one code point per round and writes it as one or two UTF-16 units; malformed input
    // becomes U+FFFD and does not stop the conversion. Text after an embedded zero byte is
    // dropped, as the loop ends at the first one.
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.c_str());
    while (*p) {
        uint32_t cp = *p;
        // The lead byte gives the number of continuation bytes; -1 marks a stray continuation byte
        // or a lead of 0xF8 and above. The loop below then does not run, so that single byte
        // yields one U+FFFD.
        int more = cp < 0x80 ? 0 : (cp & 0xE0) == 0xC0 ? 1 : (cp & 0xF0) == 0xE0 ? 2 : (cp & 0xF8) == 0xF0 ? 3 : -1;
        // Keeps the payload bits of the lead byte. For C3 A9 that is 3, and the continuation byte
        // makes it (3 << 6) | 0x29 = 0xE9.
        cp = more == 1 ? cp & 0x1F : more == 2 ? cp & 0x0F : more == 3 ? cp & 0x07 : cp;
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            // The offending byte is not consumed, so it is decoded afresh in the next round: C3 41
            // gives U+FFFD and then 'A'. The terminating zero fails this test as well, which keeps
            // a sequence cut off at the end from reading past the string.
            if ((*p & 0xC0) != 0x80) {
                more = -1;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
        }
        // Four-byte forms can reach 0x1FFFFF, beyond the last code point, and a surrogate pair
        // could not hold that.
        if (more < 0 || cp > 0x10FFFF) cp = 0xFFFD;
        if (cp >= 0x10000) {
            // Surrogate pair: for U+1F600 the offset is 0xF600, its top ten bits 0x3D give D83D,
            // and its low ten bits 0x200 give DE00.
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string plugin_utf8(const wcx_char* wide) {
    // Reverse of plugin_wide, up to the first zero unit; a null pointer gives an empty string.
    std::string out;
    for (const wcx_char* p = wide; p && *p; ++p) {
        uint32_t cp = *p;
        // Looking at p[1] stays inside the text, as at the last unit it is the terminator, which
        // is no low surrogate. `*++p` consumes the second half: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. A half without its partner falls to the next branch.
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (*++p - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

#if defined(_WIN32)
std::string plugin_narrow(const std::string& utf8) {
    const std::u16string u = plugin_wide(utf8);
    const wchar_t* w = reinterpret_cast<const wchar_t*>(u.c_str());
    // The first call only measures. The length is given without the terminator, so the result
    // carries no trailing zero; empty text or a failure gives 0 and thus an empty string.
    // Characters the code page lacks are replaced, so converting back need not give the same name.
    int n = WideCharToMultiByte(CP_ACP, 0, w, int(u.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, w, int(u.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string plugin_from_narrow(const char* narrow) {
    if (!narrow || !*narrow) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
    // With a length of -1 the count includes the terminator, and plugin_utf8 stops at it. A failed
    // count still leaves one zero unit, which reads as an empty name.
    std::u16string u(size_t(n > 0 ? n : 1), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, narrow, -1, reinterpret_cast<wchar_t*>(u.data()), n);
    return plugin_utf8(u.c_str());
}
#else
// Outside Windows the narrow exports take UTF-8 as it is, so both directions are plain copies.
std::string plugin_narrow(const std::string& utf8) { return utf8; }
std::string plugin_from_narrow(const char* narrow) { return narrow ? narrow : ""; }
#endif

namespace {

// A writable zero-terminated copy of a text, narrow or wide.
std::vector<char> writable(const std::string& s) { return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1); }
// The + 1 takes the terminator along; the exports take non-const pointers, hence a copy and not
// c_str().
std::vector<wcx_char> writable(const std::u16string& s) {
    return std::vector<wcx_char>(s.c_str(), s.c_str() + s.size() + 1);
}

// Every name of a double-zero-terminated UTF-8 list, converted.
template <typename Text, typename Convert>
auto convert_list(const std::vector<char>& list, Convert convert) {
    std::vector<typename Text::value_type> out;
    // Steps from name to name, stopping at the empty name that closes the list or at the end of
    // the buffer. Each name must have its own zero inside `list`, because strlen is not bounded by
    // the vector.
    for (const char* p = list.data(); p < list.data() + list.size() && *p; p += std::strlen(p) + 1) {
        const Text t = convert(std::string(p));
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
    }
    out.push_back(0);
    // An empty list has only the closing zero so far; a second keeps it double-zero-terminated. A
    // list of "A" and "B" becomes A 0 B 0 0 and needs none.
    if (out.size() == 1) out.push_back(0);
    return out;
}

// The plug-in's progress callback has no context argument, so the host's function is kept here for
// the two adapters below. They call it without a test, so it must be set while either of them is
// registered.
PluginProgressFn progress_target = nullptr;

int32_t WCX_API progress_narrow(char* name, int32_t size) {
    return progress_target(plugin_from_narrow(name), size);
}

int32_t WCX_API progress_wide(wcx_char* name, int32_t size) { return progress_target(plugin_utf8(name), size); }

}  // namespace

// The record and the name buffer end with this function, so they serve the opening call alone.
// *open_result is written on success too.
void* plugin_open(const PluginApi& api, const std::string& image, int32_t mode, int32_t* open_result) {
    void* handle;
    if (api.wide) {
        std::vector<wcx_char> name = writable(plugin_wide(image));
        OpenArchiveDataW record{};
        record.archive_name = name.data();
        record.open_mode = mode;
        handle = api.OpenArchiveW(&record);
        *open_result = record.open_result;
    } else {
        std::vector<char> name = writable(plugin_narrow(image));
        OpenArchiveData record{};
        record.archive_name = name.data();
        record.open_mode = mode;
        handle = api.OpenArchive(&record);
        *open_result = record.open_result;
    }
    return handle;
}

namespace {

// A header's narrow name (n bytes) as UTF-8 into *out, reusing its room: a
// listing reads one per item.
void narrow_into(const char* text, size_t n, std::string* out) {
#if defined(_WIN32)
    *out = plugin_from_narrow(std::string(text, n).c_str());
#else
    out->assign(text, n);
#endif
}

}  // namespace

// Takes the first record form that is available: ReadHeaderExW when wide, then ReadHeaderEx, then
// plain ReadHeader. A code other than host_ok is returned before path, size, attributes and time
// are touched, so they still hold the item read before.
int32_t plugin_read(const PluginApi& api, void* handle, PluginHeader* out) {
    int32_t rc;
    if (api.wide) {
        // large: the host's own record, not one on the stack
        if (!out->wide_record) out->wide_record = std::make_unique<HeaderDataExW>();
        HeaderDataExW* header = out->wide_record.get();
        rc = api.ReadHeaderExW(handle, header);
        if (rc != host_ok) return rc;
        // The search leaves out the last of the header_ex_name_chars units, so `end` is either the
        // terminator found or that last unit. Writing 0 there ends a name that fills the whole
        // field, which plugin_utf8 would otherwise read beyond.
        wcx_char* end = std::find(header->file_name, header->file_name + header_ex_name_chars - 1, wcx_char(0));
        *end = 0;
        out->path = plugin_utf8(header->file_name);
        out->size = header->unpacked_size;
        out->attributes = uint32_t(header->file_attributes);
        out->time = uint32_t(header->file_time);
        return rc;
    }
    if (api.ReadHeaderEx) {
        // the extended record holds longer image paths
        if (!out->ex_record) out->ex_record = std::make_unique<HeaderDataEx>();
        HeaderDataEx* header = out->ex_record.get();
        rc = api.ReadHeaderEx(handle, header);
        if (rc != host_ok) return rc;
        // strnlen stops at the field's size, so a name that fills it without a terminator is still
        // taken whole.
        narrow_into(header->file_name, strnlen(header->file_name, sizeof header->file_name), &out->path);
        out->size = header->unpacked_size;
        out->attributes = uint32_t(header->file_attributes);
        out->time = uint32_t(header->file_time);
        return rc;
    }
    // Zeroed for each read, unlike the two kept records above, which still hold the previous item
    // when they are handed over again.
    HeaderData header{};
    rc = api.ReadHeader(handle, &header);
    if (rc != host_ok) return rc;
    narrow_into(header.file_name, strnlen(header.file_name, sizeof header.file_name), &out->path);
    out->size = uint32_t(header.unpacked_size);
    out->attributes = uint32_t(header.file_attributes);
    out->time = uint32_t(header.file_time);
    return rc;
}

int32_t plugin_process(const PluginApi& api, void* handle, int32_t operation, const std::string* folder,
                       const std::string* name) {
    // An absent folder or name must reach the plug-in as a null pointer, while an empty string
    // goes over as a pointer to a lone zero; hence the tests on the arguments and not on the
    // vectors.
    if (api.wide) {
        std::vector<wcx_char> f, n;
        if (folder) f = writable(plugin_wide(*folder));
        if (name) n = writable(plugin_wide(*name));
        return api.ProcessFileW(handle, operation, folder ? f.data() : nullptr, name ? n.data() : nullptr);
    }
    std::vector<char> f, n;
    if (folder) f = writable(plugin_narrow(*folder));
    if (name) n = writable(plugin_narrow(*name));
    return api.ProcessFile(handle, operation, folder ? f.data() : nullptr, name ? n.data() : nullptr);
}

int32_t plugin_pack(const PluginApi& api, const std::string& image, const std::string* target,
                    const std::string& source, const std::vector<char>& list, int32_t flags, int32_t long_names) {
    if (api.wide) {
        std::vector<wcx_char> i = writable(plugin_wide(image)), s = writable(plugin_wide(source));
        // Built even without a target, as empty text, but then null is passed in its place.
        std::vector<wcx_char> t = writable(plugin_wide(target ? *target : std::string()));
        std::vector<wcx_char> l = convert_list<std::u16string>(list, plugin_wide);
        // The default choice, 0, uses the standard export, so plug-ins without the extra one can
        // still pack.
        if (long_names == 0) return api.PackFilesW(i.data(), target ? t.data() : nullptr, s.data(), l.data(), flags);
        // Returned without calling the plug-in, so the image is left as it was. Falling back to
        // PackFilesW would silently ignore the caller's choice.
        if (!api.TarnwickPackFilesW) return plugin_no_long_names;
        return api.TarnwickPackFilesW(i.data(), target ? t.data() : nullptr, s.data(), l.data(), flags, long_names);
    }
    std::vector<char> i = writable(plugin_narrow(image)), s = writable(plugin_narrow(source));
    std::vector<char> t = writable(plugin_narrow(target ? *target : std::string()));
    std::vector<char> l = convert_list<std::string>(list, plugin_narrow);
    if (long_names == 0) return api.PackFiles(i.data(), target ? t.data() : nullptr, s.data(), l.data(), flags);
    if (!api.TarnwickPackFiles) return plugin_no_long_names;
    return api.TarnwickPackFiles(i.data(), target ? t.data() : nullptr, s.data(), l.data(), flags, long_names);
}

// Converts the image name and the list for the chosen export and returns the plug-in's code
// unchanged.
int32_t plugin_delete(const PluginApi& api, const std::string& image, const std::vector<char>& list) {
    if (api.wide) {
        std::vector<wcx_char> i = writable(plugin_wide(image));
        std::vector<wcx_char> l = convert_list<std::u16string>(list, plugin_wide);
        return api.DeleteFilesW(i.data(), l.data());
    }
    std::vector<char> i = writable(plugin_narrow(image));
    std::vector<char> l = convert_list<std::string>(list, plugin_narrow);
    return api.DeleteFiles(i.data(), l.data());
}

// The image name goes over in UTF-8 on every build.
namespace {

// The plug-in tells a name: kept in the list the context points to. Nothing
// may be thrown back into the plug-in; a name that cannot be kept leaves the
// list short, which shows the names as not told.
void WCX_API added_name_heard(void* context, const char* host_name, const char* image_path) {
    try {
        // A null name is stored as empty text, since a std::string must not be built from a null
        // pointer.
        static_cast<std::vector<HeardName>*>(context)->push_back(
            {host_name ? host_name : "", image_path ? image_path : ""});
    } catch (...) {
    }
}

}  // namespace

bool plugin_hear_added_names(const PluginApi& api, std::vector<HeardName>* into) {
    if (!api.SetAddedNameProc) return false;
    // The plug-in gets `into` itself as the context, so the vector must outlive the adds that
    // follow, until this is called again with null or another list. Names are appended, so the
    // caller clears old ones.
    api.SetAddedNameProc(into ? added_name_heard : nullptr, into);
    return true;
}

// False has three cases: no export leaves *rc at 0, a failing call leaves its code there, and a
// record whose version stays below 1 comes with host_ok. The record may carry details even after a
// failure, which plugin_refusal relies on.
bool plugin_describe(const PluginApi& api, const std::string& image, DescribeRecord* record, int32_t* rc) {
    *rc = 0;
    if (!api.Describe) return false;
    *record = DescribeRecord{};
    // Set after the reset, which would wipe it, and before the call, so that the plug-in can tell
    // how large this host's record is.
    record->struct_size = sizeof *record;
    std::vector<char> name = writable(image);
    *rc = api.Describe(name.data(), record);
    return *rc == host_ok && record->version >= 1;
}

// Same exchange for an image that is already open; the plug-in's code is not passed on, only
// whether it worked.
bool plugin_describe_archive(const PluginApi& api, void* handle, DescribeRecord* record) {
    if (!api.DescribeArchive) return false;
    *record = DescribeRecord{};
    record->struct_size = sizeof *record;
    return api.DescribeArchive(handle, record) == host_ok && record->version >= 1;
}

std::string plugin_refusal(const PluginApi& api, const std::string& image) {
    DescribeRecord r;
    int32_t rc = 0;
    // Only a host_bad_data failure with a record of version 3 or later holds a reason. Without the
    // export `rc` stays 0, so the test ends before the record, still unfilled, is looked at.
    if (plugin_describe(api, image, &r, &rc) || rc != host_bad_data || r.version < 3) return {};
    return std::string(r.refusal, strnlen(r.refusal, sizeof r.refusal));
}

std::string plugin_cut_text(const DescribeRecord& record, uint32_t i) {
    // The version is tested first, as older plug-ins do not fill the cut fields; an index beyond
    // the array counts as a whole volume.
    if (record.version < 3 || i >= std::size(record.cut) || !record.cut[i]) return {};
    const DescribeVolume& v = record.volumes[i];
    // A volume without a drive letter reads "the volume is cut short: 100 of its 720 sectors are
    // in the file".
    std::string drive = v.drive ? std::string("drive ") + char(v.drive) : std::string("the volume");
    return drive + " is cut short: " + std::to_string(record.present_sectors[i]) + " of its " +
           std::to_string(v.sectors) + " sectors are in the file";
}

void plugin_set_progress(const PluginApi& api, PluginProgressFn callback) {
    // Stored before the adapter is registered, so a call from the plug-in finds it. One target
    // serves all loaded plug-ins, and the latest call decides it.
    progress_target = callback;
    if (api.wide) {
        api.SetChangeVolProcW(nullptr, nullptr);
        // The adapter goes in, not `callback` itself, because the plug-in's name must first be
        // turned into UTF-8. Null is registered for a null callback, as the adapter would call
        // through the null target.
        api.SetProcessDataProcW(nullptr, callback ? progress_wide : nullptr);
    } else {
        api.SetChangeVolProc(nullptr, nullptr);
        api.SetProcessDataProc(nullptr, callback ? progress_narrow : nullptr);
    }
}
