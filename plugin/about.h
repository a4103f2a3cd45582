// The about box.
#pragma once

extern const char about_title[];
extern const char about_text[];

// Show the about box owned by `parent`: through the host's own message box
// when it handed one over, else the platform's.
void about_show(void* parent);
// Keep the host's message box for the about box (null: the platform's again).
void about_use_host_box(int (*box)(const char* text, const char* caption, long flags));
