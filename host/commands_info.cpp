// caps, about, list and info: the commands that only look.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/archive_walk.h"
#include "host/causes.h"
#include "host/commands.h"
#include "host/host_os.h"
#include "host/output.h"

namespace {

// One bit of the capability word and what the host reads from it.
struct CapsBit {
    int32_t value;
    const char* meaning;
};

const CapsBit caps_bits[] = {
    {1, "new archives can be created (a missing .st or .msa image is made)"},
    {2, "existing archives can be modified"},
    {4, "an archive holds several files"},
    {8, "entries can be deleted"},
    {16, "the plug-in has an options dialog (ConfigurePacker)"},
    {32, nullptr},
    {64, "files are recognised by content (CanYouHandleThisFile)"},
    {128, "the host may search text inside these archives"},
};

// "ST", "MSA", "DIM", "STX", "hard disk".
const char* container_name(uint32_t container) {
    switch (container) {
        case describe_raw: return "ST";
        case describe_msa: return "MSA";
        case describe_dim: return "DIM";
        case describe_hard_disk: return "hard disk";
        case describe_stx: return "STX";
        default: return "unknown";
    }
}

// "AHDI", "ICD", "XGM", "DOS", "GPT", "TOS&DOS", "none" (one volume without a table).
const char* scheme_name(uint8_t scheme) {
    switch (scheme) {
        case describe_floppy: return "floppy";
        case describe_no_table: return "none";
        case describe_dos: return "DOS";
        case describe_gpt: return "GPT";
        case describe_ahdi: return "AHDI";
        case describe_icd: return "ICD";
        case describe_xgm: return "XGM";
        case describe_tos_dos: return "TOS&DOS";
        default: return "unknown";
    }
}

// "FAT12"; "-" for a volume whose boot sector was refused.
std::string fat_name(const DescribeVolume& v) { return v.fat_bits ? "FAT" + std::to_string(v.fat_bits) : "-"; }

// The first line of info: the container and its layout.
std::string layout_text(const DescribeRecord& r) {
    std::string s = container_name(r.container);
    if (r.container == describe_hard_disk) {
        s += ", " + std::to_string(r.disk_sectors) + " sectors";
        if (r.byte_swapped) s += ", byte-swapped";
        s += ", " + std::to_string(r.volume_count) + (r.volume_count == 1 ? " partition" : " partitions");
        return s;
    }
    if (r.dim_kind == 2) s += " (used clusters only)";
    // an image no floppy layout fits (a PC's 1 MB image) is a run of sectors
    if (r.tracks == 0 || r.sides == 0) return s + ", " + std::to_string(r.disk_sectors) + " sectors, no track layout";
    s += ", " + std::to_string(r.tracks) + " tracks, " + std::to_string(r.sides) +
         (r.sides == 1 ? " side, " : " sides, ") + std::to_string(r.sectors_per_track) + " sectors";
    if (r.container == describe_stx && r.version >= 2)
        s += "; " + std::to_string(r.track_records) + " track records, " + std::to_string(r.protected_tracks) +
             " protected, " + std::to_string(r.unreadable_sectors) + " unreadable sectors";
    return s;
}

// The STX part of info --json: null for the other containers.
std::string stx_json(const DescribeRecord& r) {
    if (r.container != describe_stx || r.version < 2) return "null";
    return "{\"track_records\": " + std::to_string(r.track_records) + ", \"protected_tracks\": " +
           std::to_string(r.protected_tracks) + ", \"unreadable_sectors\": " + std::to_string(r.unreadable_sectors) +
           "}";
}

// One volume as a JSON object; `present` is the bytes of it in the file.
std::string volume_json(const DescribeVolume& v, bool cut, uint64_t present) {
    std::string drive = v.drive ? json_quote(std::string(1, char(v.drive))) : std::string("null");
    return "{\"drive\": " + drive + ", \"scheme\": " + json_quote(scheme_name(v.scheme)) +
           ", \"type\": " + json_quote(std::string(v.type, strnlen(v.type, sizeof v.type))) +
           ", \"fat\": " + std::to_string(v.fat_bits) + ", \"first_sector\": " + std::to_string(v.first_sector) +
           ", \"size\": " + std::to_string(v.sectors * 512) + ", \"cluster_size\": " +
           std::to_string(v.cluster_bytes) + ", \"clusters\": " + std::to_string(v.clusters) +
           ", \"free\": " + std::to_string(v.free_bytes) + ", \"cut\": " + (cut ? "true" : "false") +
           ", \"present\": " + std::to_string(present) + "}";
}

}  // namespace

// Print the word, then every bit up to 128 with its state, then any higher bit.
int cmd_caps(const PluginApi& api, const CommandLine&) {
    int32_t caps = api.GetPackerCaps();
    std::printf("%d (0x%X)\n", caps, unsigned(caps));
    for (const CapsBit& bit : caps_bits) {
        bool set = (caps & bit.value) != 0;
        std::printf("  [%c] %3d  %s\n", set ? 'x' : ' ', bit.value, bit.meaning ? bit.meaning : "(not used)");
    }
    for (int shift = 8; shift < 31; ++shift)
        if (caps & (int32_t(1) << shift)) std::printf("  [x] %d  unknown bit\n", 1 << shift);
    return exit_ok;
}

// ConfigurePacker with no parent window: a modal box on Windows, text on stderr on Linux.
int cmd_about(const PluginApi& api, const CommandLine&) {
    api.ConfigurePacker(nullptr, api.module);
    return exit_ok;
}

namespace {

const char* const list_rule = "------------------- ---------- ------------  ------------------------";

// A listing as it is printed: each item goes out as it comes and is not
// kept, so that the listing's memory does not grow with the image; what the
// summary needs is counted.
struct ListOutput {
    bool json = false;      // a JSON array (portable or raw)
    bool portable = false;  // --json rather than --raw-json
    bool quiet = false;
    uint64_t items = 0, bytes = 0, files = 0, folders = 0;
    std::string drives;         // the drive letters met, in order
    bool below_drives = true;   // every item lies below a drive letter
    // the last time stamp written and its text: items copied in together
    // share stamps, and each conversion to local time costs a look at the zone
    uint32_t last_time = 0;
    std::string last_stamp;
    // the same for the last attribute value and its column
    uint32_t last_attributes = 0;
    std::string last_attribute_text;
    std::string row;  // the row being written, its room kept from item to item
};

// The table's heading or the array's opening: before the first item, or at
// the end of a listing that has none; never when the image did not open.
void list_begin(const ListOutput& out) {
    if (out.json) std::printf("[");
    else if (!out.quiet) std::printf("   Date      Time    Attr               Size  Name\n%s\n", list_rule);
}

// One row of the table as printf("%s %-10s %12u  %s\n") writes it, put
// together by hand and written in one call: a listing writes one per item.
void list_row(ListOutput* out, const HostItem& item) {
    if (out->last_stamp.empty() || item.time != out->last_time) {
        out->last_stamp = item_stamp_text(item.time);
        out->last_time = item.time;
    }
    std::string& row = out->row;
    row.assign(out->last_stamp);
    row += ' ';
    if (out->last_attribute_text.empty() || item.attributes != out->last_attributes) {
        out->last_attribute_text = item_attribute_text(item.attributes);
        out->last_attributes = item.attributes;
    }
    const std::string& attributes = out->last_attribute_text;
    row += attributes;
    if (attributes.size() < 10) row.append(10 - attributes.size(), ' ');
    char size[16];
    char* digits = size + sizeof size;
    uint32_t value = item.size;
    do {
        *--digits = char('0' + value % 10);
        value /= 10;
    } while (value);
    const size_t width = size_t(size + sizeof size - digits);
    row.append(width < 13 ? 13 - width : 1, ' ');
    row.append(digits, width);
    row += "  ";
    row += item.path;
    row += '\n';
    std::fwrite(row.data(), 1, row.size(), stdout);
}

// Print one item and count it.
void list_item(ListOutput* out, const HostItem& item) {
    if (out->items++ == 0) list_begin(*out);
    const char drive = item_drive(item);
    if (!drive) out->below_drives = false;
    else if (out->drives.find(drive) == std::string::npos) out->drives += drive;
    if (out->json) {
        std::printf("%s\n  %s", out->items > 1 ? "," : "",
                    (out->portable ? json_item_portable : json_item)(item).c_str());
        return;
    }
    list_row(out, item);
    if (item_is_placeholder(item)) return;  // an empty volume holds nothing
    if (item.folder) {
        ++out->folders;
    } else {
        ++out->files;
        out->bytes += item.size;
    }
}

}  // namespace

// The listing as a table and a summary line, or as a JSON array.
int cmd_list(const PluginApi& api, const CommandLine& cl) {
    plugin_set_progress(api, nullptr);
    ListOutput out;
    out.portable = option_given(cl, Opt::json);
    out.json = out.portable || option_given(cl, Opt::raw_json);
    out.quiet = option_given(cl, Opt::quiet);
    // the free space from the open image; a plug-in without that export is asked by the image's name
    DescribeRecord record;
    bool described = false;
    const WalkResult walked = walk_archive(
        api, cl.operands[0], 0,
        [&](void* handle, const HostItem& item) {
            list_item(&out, item);
            walk_process(api, handle, op_skip, nullptr, nullptr);
            return true;
        },
        [&](void* handle) { described = !out.quiet && !out.json && plugin_describe_archive(api, handle, &record); },
        // the table shows what the header tells; JSON names each item's 8.3 name and FAT bits too
        out.json ? WalkDetail::short_names : WalkDetail::none);
    if (!walk_complete(walked)) {
        std::fflush(stdout);  // what was listed, before why the listing ends
        walk_report(cl.operands[0], walked);
        return exit_failed;
    }
    if (out.items == 0) list_begin(out);
    if (out.json) {
        std::printf("%s]\n", out.items ? "\n" : "");
        return exit_ok;
    }
    if (out.quiet) return exit_ok;
    std::printf("%s\n%31s %12llu  %llu files, %llu folders\n", list_rule, "", (unsigned long long)out.bytes,
                (unsigned long long)out.files, (unsigned long long)out.folders);
    // The free space, as mdir ends its listing; a plug-in without the exports has none to give.
    int32_t rc = 0;
    if (described || plugin_describe(api, cl.operands[0], &record, &rc)) {
        for (uint32_t i = 0; i < record.volume_count && i < std::size(record.volumes); ++i) {
            const DescribeVolume& v = record.volumes[i];
            if (!v.fat_bits) continue;
            std::string drive = v.drive ? std::string(1, char(v.drive)) + ": " : std::string();
            std::printf("%31s %s%llu bytes free\n", "", drive.c_str(), (unsigned long long)v.free_bytes);
        }
    }
    if (option_given(cl, Opt::verbose)) {
        const std::string drives = out.below_drives ? out.drives : std::string();
        std::string kind = drives.empty() ? std::string("a floppy") : "a hard disk with drive";
        if (!drives.empty()) {
            kind += drives.size() > 1 ? "s " : " ";
            for (size_t i = 0; i < drives.size(); ++i) kind += std::string(i ? ", " : "") + drives[i];
        }
        std::printf("%s is %s\n", cl.operands[0].c_str(), kind.c_str());
    }
    return exit_ok;
}

// The image's container and layout, then each volume with its free space.
int cmd_info(const PluginApi& api, const CommandLine& cl) {
    const std::string& image = cl.operands[0];
    DescribeRecord r;
    int32_t rc = 0;
    if (!plugin_describe(api, image, &r, &rc)) {
        if (rc == 0) report_error("info " + image + ": the plug-in cannot describe images (it has no TarnwickDescribe)");
        else report_error("opening " + image + ": " + failure_text(cause_opening(image, rc, plugin_refusal(api, image)), rc));
        return exit_failed;
    }
    const uint32_t count = r.volume_count < std::size(r.volumes) ? r.volume_count : uint32_t(std::size(r.volumes));
    if (option_given(cl, Opt::json)) {
        std::printf("{\"image\": %s, \"container\": %s, \"byte_swapped\": %s, \"tracks\": %u, \"sides\": %u, "
                    "\"sectors_per_track\": %u, \"sectors\": %llu, \"stx\": %s, \"volumes\": [",
                    json_quote(image).c_str(), json_quote(container_name(r.container)).c_str(),
                    r.byte_swapped ? "true" : "false", unsigned(r.tracks), unsigned(r.sides),
                    unsigned(r.sectors_per_track), (unsigned long long)r.disk_sectors, stx_json(r).c_str());
        for (uint32_t i = 0; i < count; ++i) {
            const bool cut = !plugin_cut_text(r, i).empty();
            const uint64_t present = r.version >= 3 ? r.present_sectors[i] * 512 : r.volumes[i].sectors * 512;
            std::printf("%s\n  %s", i ? "," : "", volume_json(r.volumes[i], cut, present).c_str());
        }
        std::printf("%s]}\n", count ? "\n" : "");
        return exit_ok;
    }
    bool quiet = option_given(cl, Opt::quiet), verbose = option_given(cl, Opt::verbose);
    if (!quiet) std::printf("%s: %s\n", image.c_str(), layout_text(r).c_str());
    if (r.container != describe_hard_disk) {
        const DescribeVolume& v = r.volumes[0];
        if (!v.fat_bits) {
            std::printf("no volume: the boot sector was refused\n");
            return exit_ok;
        }
        std::printf("%s, %u clusters of %u bytes: %llu bytes, %llu bytes free\n", fat_name(v).c_str(),
                    unsigned(v.clusters), unsigned(v.cluster_bytes), (unsigned long long)v.data_bytes,
                    (unsigned long long)v.free_bytes);
        if (verbose)
            std::printf("%llu sectors, %u root folder entries\n", (unsigned long long)v.sectors,
                        unsigned(v.root_entries));
        const std::string cut = plugin_cut_text(r, 0);
        if (!cut.empty()) std::printf("%s\n", cut.c_str());
        return exit_ok;
    }
    if (!quiet)
        std::printf("Drive  Scheme   Type        FAT           Size          Free%s\n",
                    verbose ? "  First sector      Sectors  Cluster" : "");
    for (uint32_t i = 0; i < count; ++i) {
        const DescribeVolume& v = r.volumes[i];
        std::printf("%-5c  %-7s  %-10s  %-5s  %12llu  %12llu", char(v.drive), scheme_name(v.scheme),
                    std::string(v.type, strnlen(v.type, sizeof v.type)).c_str(), fat_name(v).c_str(),
                    (unsigned long long)(v.sectors * 512), (unsigned long long)v.free_bytes);
        if (verbose)
            std::printf("  %12llu %12llu  %7u", (unsigned long long)v.first_sector, (unsigned long long)v.sectors,
                        unsigned(v.cluster_bytes));
        std::printf("\n");
    }
    // a disk cut short: which drives lack a part, and how much is there
    for (uint32_t i = 0; i < count; ++i) {
        const std::string cut = plugin_cut_text(r, i);
        if (!cut.empty()) std::printf("%s\n", cut.c_str());
    }
    return exit_ok;
}
