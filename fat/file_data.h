// Moving file contents between memory and a file's clusters.
#pragma once
#include <cstdint>

#include "fat/result.h"

struct FileHandle;

// Read up to `wanted` bytes from the handle's position: fat_ok, fat_end when
// the chain ends early, or fat_failed. *count gets the bytes delivered.
FatResult file_read(FileHandle* fh, uint8_t* buffer, uint8_t* dst, uint32_t* count, uint32_t wanted);
// Write `length` bytes at the handle's position, growing the chain: fat_ok,
// fat_full, fat_damaged or fat_failed. *count gets the bytes written.
FatResult file_write(FileHandle* fh, uint8_t* buffer, const uint8_t* src, uint32_t* count, uint32_t length);
