// Making empty images through the plug-in: the sizes `new` and `add --size`
// take, and the call that makes one at a name nothing holds yet.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "host/causes.h"
#include "host/host_os.h"
#include "host/new_image.h"
#include "host/output.h"

namespace {

// The floppies TOS formats, by the names the tool takes.
struct FloppySize {
    // Kept in capitals, because floppy_of compares it with the typed size after upper() and
    // "1.44m" has to find "1.44M".
    const char* text;
    // Tracks times sides times sectors times 512: 720K is 80 * 2 * 9 * 512 = 737280. Each row
    // needs its own value, since new_image_summary finds the row again by its bytes.
    uint64_t bytes;
    const char* layout;
};
const FloppySize floppy_sizes[] = {
    {"360K", 368640, "80 tracks, 1 side, 9 sectors a track"},
    {"720K", 737280, "80 tracks, 2 sides, 9 sectors a track"},
    {"800K", 819200, "80 tracks, 2 sides, 10 sectors a track"},
    {"880K", 901120, "80 tracks, 2 sides, 11 sectors a track"},
    {"1.44M", 1474560, "80 tracks, 2 sides, 18 sectors a track, high density"},
};
// Both defaults go through the same lookup or parser as typed text, so this one must be a name in
// floppy_sizes and the next must suit parse_bytes.
const char default_floppy[] = "720K";
const char default_disk[] = "64M";
const char floppy_choices[] = "360K, 720K, 800K, 880K or 1.44M";
const char disk_range[] = "5M to 4G";

std::string upper(std::string s) {
    // The cast keeps bytes from 0x80 up from reaching toupper as negative values, for which its
    // behaviour is undefined.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool ends_with(const std::string& s, const std::string& end) {
    // Strictly longer, so a name that is nothing but ".ST" does not count as a floppy.
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Null when no row has that exact name; a plain byte count such as "737280" is not found either.
const FloppySize* floppy_of(const std::string& typed) {
    for (const FloppySize& f : floppy_sizes)
        if (upper(typed) == f.text) return &f;
    return nullptr;
}

// A whole number with an optional K, M or G (powers of 1024); false when it is none.
bool parse_bytes(const std::string& typed, uint64_t* bytes) {
    std::string t = upper(typed);
    uint64_t scale = 1;
    if (!t.empty() && (t.back() == 'K' || t.back() == 'M' || t.back() == 'G')) {
        scale = t.back() == 'K' ? 1024ull : t.back() == 'M' ? 1024ull * 1024 : 1024ull * 1024 * 1024;
        t.pop_back();
    }
    // A suffix alone, such as "K", leaves no digits and is refused here.
    if (t.empty() || t.size() > 12) return false;
    uint64_t n = 0;
    for (char c : t) {
        // Signs, spaces and decimal points end here, so "1.44M" is a floppy's name but no hard
        // disk size. "64M" gives 64 * 1048576 = 67108864.
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
    }
    *bytes = n * scale;
    return true;
}

// Rounds down to whole units of 1048576 bytes.
std::string mebibytes(uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

std::string drive(uint32_t index) { return std::string(1, char('C' + index)); }

}  // namespace

bool new_image_is_floppy(const std::string& image) {
    const std::string name = upper(image);
    return ends_with(name, ".ST") || ends_with(name, ".MSA");
}

// On failure *bytes keeps its old value. A hard disk's range is not checked here: new_image_make
// names it when the plug-in answers host_not_supported.
bool new_image_size(const std::string& image, const std::string& typed, uint64_t* bytes, std::string* error) {
    const bool floppy = new_image_is_floppy(image);
    const std::string text = typed.empty() ? std::string(floppy ? default_floppy : default_disk) : typed;
    if (floppy) {
        const FloppySize* f = floppy_of(text);
        if (f) *bytes = f->bytes;
        else *error = "--size " + text + ": a floppy is " + floppy_choices;
        return f != nullptr;
    }
    if (parse_bytes(text, bytes)) return true;
    *error = "--size " + text + ": a hard disk's size is a number of bytes with K, M or G, " + disk_range;
    return false;
}

bool new_image_make(const PluginApi& api, const std::string& image, const std::string& typed, uint64_t bytes,
                    MakeRecord* made) {
    if (!api.Make) {
        report_error("making " + image + ": this plug-in cannot make images (it has no TarnwickMakeImage)");
        return false;
    }
    *made = MakeRecord{};
    // Must follow the reset above, which would clear it.
    made->struct_size = sizeof *made;
    made->bytes = bytes;
    // Make is given a writable, zero-terminated copy, so the caller's string stays out of its
    // reach.
    std::vector<char> name(image.begin(), image.end());
    name.push_back(0);
    const int32_t rc = api.Make(name.data(), made);
    if (rc == host_ok) return true;
    std::string cause;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a name already
    // taken; with ec a failed query does not throw and falls through to the other causes.
    if (rc == host_cannot_create && std::filesystem::exists(std::filesystem::symlink_status(os_path(image), ec)))
        cause = "a file or folder of that name exists; it was left as it is";
    else if (rc == host_not_supported)
        cause = (typed.empty() ? std::string("the default size") : "--size " + typed) + " is not offered: " +
                (new_image_is_floppy(image) ? std::string("a floppy is ") + floppy_choices
                                            : std::string("a hard disk is ") + disk_range);
    else
        cause = cause_writing(os_path(image), bytes);
    report_error("making " + image + ": " + failure_text(cause, rc));
    return false;
}

std::string new_image_summary(const std::string& typed, uint64_t bytes, const MakeRecord& made) {
    // The size is looked up by bytes because `typed` is empty when the default was taken: 737280
    // gives "720K".
    if (made.container != describe_hard_disk) {
        for (const FloppySize& f : floppy_sizes)
            if (f.bytes == bytes) return std::string("an empty ") + f.text + " floppy (" + f.layout + ")";
        return "an empty floppy of " + typed;
    }
    std::string out = "an empty " + mebibytes(bytes) + " hard disk: an Atari root sector (no DOS partition table) with ";
    if (made.partitions == 1) return out + "one FAT16 partition, C, of " + mebibytes(made.partition_sectors * 512);
    out += std::to_string(made.partitions) + " FAT16 partitions of " + mebibytes(made.partition_sectors * 512) +
           ", C to " + drive(made.partitions - 1);
    // The chained partitions are the last ones: with 6 partitions, 3 of them chained, the drives
    // run C to H and the chain F to H.
    if (made.chained)
        out += " (" + drive(made.partitions - made.chained) + " to " + drive(made.partitions - 1) +
               " in an XGM chain)";
    return out;
}
