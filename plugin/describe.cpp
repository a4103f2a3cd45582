// TarnwickDescribe: the container, the layout and the volumes of an image,
// with each volume's free space, for hosts that show more than a listing.
#include "plugin/describe.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fat/fat_table.h"
#include "fat/volume.h"
#include "image/floppy_mount.h"
#include "image/image_file.h"
#include "image/image.h"
#include "image/partition.h"
#include "plugin/archive.h"

namespace {

// The container of the loaded image.
uint32_t describe_container(int32_t kind) {
    switch (kind) {
        case kind_hard_disk: return describe_hard_disk;
        case kind_msa: return describe_msa;
        case kind_raw: return describe_raw;
        case kind_stx: return describe_stx;
        default: return describe_dim;
    }
}

// How a hard-disk partition was named, from its slot.
uint8_t describe_scheme(const Partition& slot) {
    switch (slot.scheme) {
        case scheme_whole_disk: return describe_no_table;
        case scheme_dos: return describe_dos;
        case scheme_gpt: return describe_gpt;
        case scheme_tos_dos: return describe_tos_dos;
        case scheme_ahdi:
            return slot.place == place_icd ? describe_icd : slot.place == place_xgm ? describe_xgm : describe_ahdi;
        default: return describe_no_table;
    }
}

// The partition's type as a short text: the Atari identifier, the DOS type
// byte, or the GUID type's name.
void describe_type(const Partition& slot, char* out, size_t cap) {
    if (slot.id[0]) std::snprintf(out, cap, "%.3s", slot.id);
    else if (slot.scheme == scheme_dos) std::snprintf(out, cap, "0x%02X", unsigned(slot.type));
    else if (slot.place == place_gpt_atari) std::snprintf(out, cap, "Atari");
    else if (slot.place == place_gpt_data) std::snprintf(out, cap, "basic data");
    else out[0] = 0;
}

// FAT width, clusters and free space of a mounted volume.
void describe_volume(Volume* vol, DescribeVolume* out) {
    out->fat_bits = vol->fat_type == fat12 ? 12 : vol->fat_type == fat16 ? 16 : 32;
    out->cluster_bytes = uint32_t(vol->cluster_sectors) * sector_bytes;
    out->clusters = vol->cluster_count;
    out->root_entries = vol->root_cluster ? 0 : vol->root_entries;
    uint8_t sector[sector_bytes];
    uint32_t free_clusters = 0;
    if (fat_count_free(vol, sector, &free_clusters) == fat_ok) out->free_clusters = free_clusters;
    out->data_bytes = uint64_t(out->clusters) * out->cluster_bytes;
    out->free_bytes = uint64_t(out->free_clusters) * out->cluster_bytes;
}

// Fill the record from the image that is mounted into `handle`.
void describe_fill(Archive* handle, DescribeRecord* r) {
    const Image& image = handle->image;
    r->version = describe_version;
    r->container = describe_container(image.kind);
    r->dim_kind = image_kind_is_dim(image.kind) ? uint32_t(image.kind - kind_dim_all_sectors + 1) : 0;
    r->image_bytes = uint64_t(image.size > 0 ? image.size : 0);
    if (image.kind == kind_stx) {
        r->image_bytes = uint64_t(image.stx_file_bytes);
        r->track_records = image.stx_track_records;
        r->protected_tracks = image.stx_protected_tracks;
        r->unreadable_sectors = image.stx_unreadable_sectors;
    }
    if (image.kind != kind_hard_disk) {
        r->tracks = uint32_t(image.tracks > 0 ? image.tracks : 0);
        r->sides = image.sides;
        r->sectors_per_track = image.sectors_per_track;
        r->disk_sectors = uint64_t(image_data_length(image)) / sector_bytes;
        r->volume_count = 1;
        DescribeVolume& v = r->volumes[0];
        v.sectors = r->disk_sectors;
        if (handle->mounted[0]) describe_volume(&handle->volumes[0], &v);
        r->present_sectors[0] = v.sectors;
        // a volume that reaches past the end of the file: its own length, and what the file holds of it
        if (image.volume_present < image.volume_sectors) {
            v.sectors = image.volume_sectors;
            r->present_sectors[0] = image.volume_present;
        }
        r->cut[0] = image_volume_cut(image, 0) ? 1 : 0;
        return;
    }
    r->byte_swapped = image.byte_swapped ? 1 : 0;
    r->disk_sectors = image_disk_sectors(image);
    r->volume_count = uint32_t(image.partition_count);
    for (int i = 0; i < image.partition_count; ++i) {
        const Partition& slot = image.partitions[i];
        DescribeVolume& v = r->volumes[i];
        v.drive = uint8_t('C' + i);
        v.scheme = describe_scheme(slot);
        v.dos_type = slot.type;
        describe_type(slot, v.type, sizeof v.type);
        v.first_sector = slot.start;
        v.sectors = slot.size;
        if (handle->mounted[i]) describe_volume(&handle->volumes[i], &v);
        r->present_sectors[i] = image_volume_present(image, i);
        r->cut[i] = image_volume_cut(image, i) ? 1 : 0;
    }
}

// When the loaded image is a floppy-sized one whose volume was refused, say
// why in the record, if it has room for it.
void describe_refusal(Image& image, DescribeRecord* record) {
    if (image.kind == kind_hard_disk || !image.buffer) return;
    if (record->struct_size < offsetof(DescribeRecord, refusal) + sizeof record->refusal) return;
    uint8_t scratch[sector_bytes];
    Volume vol{};
    const MountResult why = image_mount_floppy(image, scratch, &vol);
    if (why == mount_ok) return;
    record->version = describe_version;
    std::snprintf(record->refusal, sizeof record->refusal, "%s", mount_result_text(why));
}

// Fill the caller's record from the open archive: a caller of an older
// version gets the fields its record has room for.
void describe_copy_out(Archive* handle, DescribeRecord* record) {
    DescribeRecord filled{};
    filled.struct_size = record->struct_size;
    describe_fill(handle, &filled);
    std::memcpy(record, &filled, record->struct_size < sizeof filled ? record->struct_size : sizeof filled);
}

}  // namespace

int32_t describe_image(const char* image_name, DescribeRecord* record) {
    if (record->struct_size < describe_record_v1_bytes) return host_not_supported;
    if (!host_path_fits(image_name)) return host_bad_archive;
    auto handle = std::make_unique<Archive>();
    archive_set_path(handle.get(), image_name);
    OpenArchiveData open{};
    open.archive_name = const_cast<char*>(image_name);
    if (archive_open(handle.get(), &open) != image_ok) {
        if (open.open_result == host_bad_data) describe_refusal(handle->image, record);
        return open.open_result;
    }
    describe_copy_out(handle.get(), record);
    archive_close(handle.get());
    return host_ok;
}

int32_t describe_archive(Archive* handle, DescribeRecord* record) {
    if (record->struct_size < describe_record_v1_bytes) return host_not_supported;
    if (!handle->loaded) return host_bad_data;
    describe_copy_out(handle, record);
    return host_ok;
}
