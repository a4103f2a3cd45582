// A mounted FAT volume: the device it lives on, its FAT width and where its
// FATs, root folder and data area lie, as 512-byte sector numbers of that
// device.
#pragma once
#include <cstdint>
#include <vector>

#include "fat/boot_sector.h"
#include "fat/result.h"
#include "fat/disk.h"

struct ClusterClaims;

enum FatType : uint8_t { fat12 = 0, fat16 = 1, fat32 = 2 };

struct Volume {
    SectorDevice device;
    uint8_t fat_type;
    uint32_t first_sector;
    uint8_t cluster_sectors;   // 512-byte sectors per cluster (64 KiB is 128)
    uint16_t reserved_sectors;
    uint32_t total_sectors;    // logical sectors, as the boot sector states them
    uint32_t fat_sectors;      // logical sectors of one FAT, as stated
    uint8_t fat_count;         // FAT copies laid out back to back from fat_start (1 or 2)
    uint16_t root_entries;
    uint32_t cluster_count;
    uint32_t fat_start;
    uint32_t root_start;       // the fixed root area; on FAT32 where the FATs end
    uint32_t data_start;
    // First cluster of the root folder on FAT32 (0: the fixed root area at
    // root_start). A volume that is FAT32 only by its cluster count, with a
    // 16-bit layout, has the number root_start here.
    uint32_t root_cluster;
    // Device sector of the FSInfo sector whose free count and next-free hint
    // the first FAT change marks unknown; 0 when there is none or it is done.
    uint32_t fsinfo_sector;
    // Device sector of the FSInfo sector that a change marked unknown, whose
    // free count and next-free hint volume_commit makes right once
    // everything else is on the medium; 0: none.
    uint32_t fsinfo_to_fill;
    // Lowest cluster that may be free: every cluster below it was seen in use
    // since the last time a cluster was freed (0 or 2: scan from the start).
    uint32_t free_hint;
    // Set by a caller that deletes or replaces: who names which cluster,
    // counted on the first chain freed, so that a chain that another entry
    // still names is kept. Null: chains are freed whole.
    ClusterClaims* claims;
    // On a device that holds writes back: FAT entries whose change waits for
    // the last phase of volume_commit, after the folders are written.
    // Clusters freed keep their old value until then, so that nothing freed
    // by a call is reused by it and a crash never leaves an entry that names
    // a free cluster. A folder's link to its new piece is seen by reads at
    // once but written last, so that the piece is on the medium before any
    // chain reaches it.
    std::vector<uint32_t> held_frees;
    struct HeldLink {
        uint32_t cluster;
        uint32_t value;
    };
    std::vector<HeldLink> held_links;
};

// Read the boot sector at sector `first` of `device` into `buffer`, check it
// for `medium` and, when it passes, fill `vol` (and `boot`, when given, with
// the fields as read); a refusal leaves `vol` untouched.
MountResult volume_mount(const SectorDevice& device, VolumeMedium medium, uint8_t* buffer, uint32_t first,
                         Volume* vol, BootSector* boot = nullptr);
// End the changes of one host call: a device that holds writes back puts
// them on the medium in order (see WriteKind), then the held FAT entries are
// written (the FATs once more, both copies), and last, after the last flush,
// the FSInfo sector's free count and next-free hint (a crash before that
// leaves them unknown). fat_ok, or fat_failed when a write failed (what is on
// the medium is then consistent up to that write). On a device that writes
// at once there is nothing left to do.
FatResult volume_commit(Volume* vol);
// Drop the changes of one host call that the device still holds, and the
// held FAT entries: the medium stays as it was before the call.
void volume_discard(Volume* vol);
// Device sector where cluster n (n >= 2) begins.
inline uint32_t volume_cluster_sector(const Volume* v, uint32_t n) {
    return (n - 2) * v->cluster_sectors + v->data_start;
}
