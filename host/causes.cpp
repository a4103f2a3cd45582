// Causes of failures, from the host's side.
#include "host/causes.h"

#include <system_error>

#include "host/host_os.h"
#include "host/names.h"

namespace fs = std::filesystem;

namespace {

// The words for what opening the path said.
std::string access_text(HostAccess a, bool write) {
    switch (a) {
        case HostAccess::ok: return {};
        case HostAccess::missing: return write ? "no such folder" : "no such file";
        case HostAccess::folder: return "is a folder";
        case HostAccess::denied: return "permission denied";
        case HostAccess::read_only_disk: return "the host disk is read-only";
        case HostAccess::disk_full: return "no space left on the host disk";
        case HostAccess::other: return {};
    }
    return {};
}

}  // namespace

// Existence first: a missing path gives no errno on some systems' checks.
std::string cause_reading(const fs::path& path) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return "no such file";
    if (fs::is_directory(st)) return "is a folder";
    return access_text(os_try_open(path, false), false);
}

// The path itself, its folder, opening it, then the free space there.
std::string cause_writing(const fs::path& path, uint64_t bytes) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "is a folder";
    fs::path parent = path.parent_path();
    if (!parent.empty()) {
        fs::file_status st = fs::status(parent, ec);
        if (!fs::exists(st)) return "no such folder: " + os_narrow(parent);
        if (!fs::is_directory(st)) return "not a folder: " + os_narrow(parent);
    }
    std::string cause = access_text(os_try_open(path, true), true);
    if (!cause.empty()) return cause;
    fs::space_info space = fs::space(parent.empty() ? fs::path(".") : parent, ec);
    if (!ec && space.available < bytes) return "no space left on the host disk";
    return {};
}

// The file's state; a file that reads but does not open is no image the plug-in knows.
std::string cause_opening(const std::string& image, int32_t code, const std::string& refusal) {
    // the plug-in's answer when another call held the image past its wait
    if (code == host_cannot_open) return "the image is in use by another program";
    std::string cause = cause_reading(os_path(image));
    if (!cause.empty()) return cause;
    if (code == host_bad_archive || code == host_unknown_format) return "not a disk image it can read";
    if (code == host_bad_data) return "the image is damaged" + (refusal.empty() ? std::string() : ": " + refusal);
    return {};
}

// "C/", "C/..", "D/..": every item a drive letter C to P or below one.
std::string listing_drives(const std::vector<HostItem>& items) {
    std::string drives;
    for (const HostItem& item : items) {
        const char drive = item_drive(item);
        if (!drive) return {};
        if (drives.find(drive) == std::string::npos) drives += drive;
    }
    return drives;
}

char item_drive(const HostItem& item) {
    const std::string& p = item.path;
    return p.size() >= 2 && p[0] >= 'C' && p[0] <= 'P' && name_is_sep(p[1]) ? p[0] : 0;
}
