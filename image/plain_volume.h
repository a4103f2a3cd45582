// One FAT volume in an in-memory image that is no Atari floppy: PC floppies
// of 1.2 to 2.88 MB, small images made on a PC with any geometry, images
// whose length is not a whole number of sectors. It is read in its own
// logical sectors, as a hard disk's volume without a table is, and it is
// changed in memory and saved whole, as a floppy is.
#pragma once
#include <cstdint>

#include "fat/boot_sector.h"

struct Image;
struct Volume;

// True when the held image has a floppy layout of its own (tracks, sides and
// sectors per track), which the floppy reading and its remap need.
bool plain_image_has_layout(const Image& image);
// True when a boot sector that passed the floppy checks is nonetheless read
// in its logical sectors: they are larger than 512 bytes, and the volume
// they state fits the image (the floppy reading would take its sizes for
// 512-byte sectors and see only part of it).
bool plain_volume_preferred(const Image& image, const uint8_t* sector, const BootSector& boot);
// What a plain volume may be: one that the image holds whole, or one that
// reaches past its end (an image cut short).
enum PlainReach : uint8_t { plain_whole, plain_cut };
// Mount the held in-memory image as one volume without a table, reading its
// boot sector into `buffer`: mount_ok, or why not (mount_not_fat for a
// sector 0 that is no plausible FAT boot sector of that reach). A refusal
// leaves `vol` alone.
MountResult plain_volume_mount(Image& image, uint8_t* buffer, Volume* vol, PlainReach reach);
