// new: an empty floppy or hard-disk image at a name nothing holds yet.
#include <cstdio>
#include <string>

#include "host/commands.h"
#include "host/new_image.h"
#include "host/output.h"

// Works out the image's byte count from its name and the typed size before making anything, so a
// refused size ends in exit_usage and a failed making in exit_failed.
int cmd_new(const PluginApi& api, const CommandLine& cl) {
    const std::string& image = cl.operands[0];
    const std::string& typed = option_value(cl, Opt::size);
    uint64_t bytes = 0;
    std::string error;
    if (!new_image_size(image, typed, &bytes, &error)) {
        report_error("making " + image + ": " + error);
        return exit_usage;
    }
    MakeRecord made;
    if (!new_image_make(api, image, typed, bytes, &made)) return exit_failed;
    // Quiet drops only this summary; a refused size is still reported.
    if (!option_given(cl, Opt::quiet)) std::printf("%s: %s\n", image.c_str(), new_image_summary(typed, bytes, made).c_str());
    return exit_ok;
}
