// Mounting the one volume of an in-memory image: an Atari floppy's, read
// through the remap when its boot sector states another layout than the
// image's, or, for what fails the floppy checks, one FAT volume without a
// table as PCs make them (PC floppies of 1.2 to 2.88 MB, small images with
// any geometry, images whose length is not a whole number of sectors), read
// in its own logical sectors as a hard disk's volume without a table is. Either
// is changed in memory and saved whole.
#pragma once
#include <cstdint>

#include "fat/boot_sector.h"

struct Image;
struct Volume;

// Mount the held image's volume, reading its boot sector into `buffer`, and
// read the floppy through the remap from now on when its boot sector states
// another layout; a volume that reaches past the end of the file (a disk cut
// short) is mounted last, and each is measured against what the file holds
// (cut_volume): mount_ok, or why not. A refusal leaves `vol` alone.
MountResult image_mount_floppy(Image& image, uint8_t* buffer, Volume* vol);
