// The about box.
#pragma once

extern const char about_title[];
extern const char about_text[];

// Show the about box owned by `parent`.
void about_show(void* parent);
