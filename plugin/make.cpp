// TarnwickMakeImage: the name's ending chooses a floppy (.st raw, .msa MSA)
// or a hard disk (anything else); both are written to a new file only.
#include "plugin/make.h"

#include <cstring>
#include <memory>

#include "image/blank.h"
#include "image/blank_disk.h"
#include "image/image_file.h"
#include "image/image.h"
#include "platform/platform.h"
#include "plugin/describe_record.h"

namespace {

int32_t make_result(ImageResult r) {
    switch (r) {
        case image_ok: return host_ok;
        case image_no_size: return host_not_supported;
        case image_exists: return host_cannot_create;
        case image_no_memory: return host_no_memory;
        default: return host_write_error;
    }
}

bool names_floppy(const char* name) { return image_name_has_ending(name, ".st") || image_name_has_ending(name, ".msa"); }

}  // namespace

int32_t make_image(const char* image_name, MakeRecord* record) {
    if (record->struct_size < sizeof(MakeRecord)) return host_not_supported;
    const uint64_t bytes = record->bytes;
    std::memset(record, 0, sizeof *record);
    record->struct_size = sizeof *record;
    record->version = make_version;
    record->bytes = bytes;
    if (pf_exists(image_name)) return host_cannot_create;
    if (names_floppy(image_name)) {
        if (bytes > uint64_t(floppy_max_bytes)) return host_not_supported;
        // an image of the call's own, never the one a host has open
        auto image = std::make_unique<Image>();
        ImageResult r = image_create_blank_of_bytes(*image, int64_t(bytes), image_name);
        if (r == image_ok) r = image_save_new(*image, image_name);
        if (r == image_ok) record->container = image_name_has_ending(image_name, ".msa") ? describe_msa : describe_raw;
        return make_result(r);
    }
    BlankDiskMade made;
    const ImageResult r = image_make_hard_disk(image_name, bytes, &made);
    if (r != image_ok) return make_result(r);
    record->container = describe_hard_disk;
    record->partitions = made.partitions;
    record->chained = made.chained;
    record->partition_sectors = made.partition_sectors;
    return host_ok;
}
