// Why an operation failed, found out by the host tool itself: from the state
// of a host path and what the system says when the path is opened, and from
// what a listing of the image shows. The plug-in's result codes name only a
// kind of failure; these name its cause.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/output.h"

// "no such file", "is a folder", "permission denied": why the host file
// cannot be read; empty when it can.
std::string cause_reading(const std::filesystem::path& path);
// Why a host file cannot be written (`bytes` is what it should hold); empty
// when nothing is found in the way.
std::string cause_writing(const std::filesystem::path& path, uint64_t bytes);
// Why an image did not open (for OpenArchive's code); empty when unknown.
// `refusal` is why the plug-in refused the image's volume, when it says.
std::string cause_opening(const std::string& image, int32_t code, const std::string& refusal = {});

// The drive letters of a hard disk's listing ("CD"); empty for a floppy.
// A hard disk lists every item below a drive letter and no drive itself.
std::string listing_drives(const std::vector<HostItem>& items);
// The drive letter an item lies below ('C' to 'P'), or 0 when it lies below none.
char item_drive(const HostItem& item);
