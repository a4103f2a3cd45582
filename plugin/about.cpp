// The about box: what the plug-in does and who made it.
#include "plugin/about.h"
#include "platform/platform.h"

const char about_title[] = "Tarnwick - Atari ST disk images plugin";
const char about_text[] =
    "Gives access to Atari ST disk image formats\n.ST, .MSA, .DIM images and .AHD (hard disk sector dumps)"
    "\n\n"
    "Tarnwick " TARNWICK_VERSION " is written by the Tarnwick contributors.";

// MessageBoxA style: information icon and a single OK button.
constexpr unsigned about_style = 0x40;

namespace {
int (*host_box)(const char*, const char*, long) = nullptr;
}  // namespace

void about_use_host_box(int (*box)(const char*, const char*, long)) { host_box = box; }

// Show the box and return when the user closes it.
void about_show(void* parent) {
    if (host_box) {
        host_box(about_text, about_title, long(about_style));
        return;
    }
    pf_message_box(parent, about_text, about_title, about_style);
}
