// The record of TarnwickSetAddedNameProc, the plug-in's export through which
// the host tool hears the name each item of an add got: the packer
// interface tells a host only the names it handed in.
#pragma once
#include "plugin/host_records.h"

// Called once per item of the add list, in its order, after a PackFiles call
// (either width) has put the whole list into the image: the item as the list
// gave it, and its path as the image then lists it (the drive folder first on
// a hard disk, a folder's with its trailing separator, the listing's
// separators and escapes); both UTF-8 on every build, as the wide listing
// shows them. `context` is the one set with the callback.
typedef void(WCX_API* AddedNameCallback)(void* context, const char* host_name, const char* image_path);

// A thread's callback for the names of its adds, and what it is handed.
struct AddedNames {
    AddedNameCallback callback = nullptr;
    void* context = nullptr;
};
