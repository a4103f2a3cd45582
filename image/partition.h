// Hard-disk partition tables, and mounting the volumes of an opened image.
#pragma once
#include <cstdint>

#include "fat/boot_sector.h"
#include "image/image_state.h"

struct Volume;

constexpr uint32_t partition_none = 0xFFFFFFFFu;

// First sector of partition entry `index` of the root sector, or partition_none;
// optional outputs: flag byte, 3-character identifier with terminator, length.
uint32_t partition_read_entry(uint8_t* scratch, uint8_t index, uint8_t* flag, char* id, uint32_t* length);
// Read the partition slots of the held hard-disk image and mount a volume on
// each slot's window; `mounted[i]` is 1 where the boot sector was accepted.
void partition_mount_all(Volume volumes[partition_slots], uint8_t mounted[partition_slots]);
