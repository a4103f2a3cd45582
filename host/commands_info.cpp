// caps, about and list: the commands that only look.
#include <cstdio>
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

// The listing as a table and a summary line, or as a JSON array.
int cmd_list(const PluginApi& api, const CommandLine& cl) {
    plugin_set_progress(api, nullptr);
    std::vector<HostItem> items;
    if (!walk_collect(api, cl.operands[0], &items)) return exit_failed;
    bool portable = option_given(cl, Opt::json);
    if (portable || option_given(cl, Opt::raw_json)) {
        std::printf("[");
        for (size_t i = 0; i < items.size(); ++i)
            std::printf("%s\n  %s", i ? "," : "", (portable ? json_item_portable : json_item)(items[i]).c_str());
        std::printf("%s]\n", items.empty() ? "" : "\n");
        return exit_ok;
    }
    uint64_t bytes = 0, files = 0, folders = 0;
    bool quiet = option_given(cl, Opt::quiet);
    const char* rule = "------------------- ---------- ------------  ------------------------";
    if (!quiet) std::printf("   Date      Time    Attr               Size  Name\n%s\n", rule);
    for (const HostItem& item : items) {
        std::printf("%s %s %-10s %12u  %s\n", item_date_text(item.time).c_str(), item_clock_text(item.time).c_str(),
                    item_attribute_text(item.attributes).c_str(), unsigned(item.size), item.path.c_str());
        if (item_is_placeholder(item)) continue;  // an empty volume holds nothing
        if (item.folder) {
            ++folders;
        } else {
            ++files;
            bytes += item.size;
        }
    }
    if (quiet) return exit_ok;
    std::printf("%s\n%31s %12llu  %llu files, %llu folders\n", rule, "", (unsigned long long)bytes,
                (unsigned long long)files, (unsigned long long)folders);
    if (option_given(cl, Opt::verbose)) {
        std::string drives = listing_drives(items);
        std::string kind = drives.empty() ? std::string("a floppy") : "a hard disk with drive";
        if (!drives.empty()) {
            kind += drives.size() > 1 ? "s " : " ";
            for (size_t i = 0; i < drives.size(); ++i) kind += std::string(i ? ", " : "") + drives[i];
        }
        std::printf("%s is %s\n", cl.operands[0].c_str(), kind.c_str());
    }
    return exit_ok;
}
