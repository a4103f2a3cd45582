// Moving file contents between memory and a file's clusters.
#pragma once
#include <cstdint>

struct FileHandle;

// Read up to `wanted` bytes from the handle's position; 0, a failed read's
// result, or 1 when the chain ends early. *count gets the bytes delivered.
int32_t file_read(FileHandle* fh, uint8_t* buffer, uint8_t* dst, uint32_t* count, uint32_t wanted);
// Write `length` bytes at the handle's position, growing the chain; 0 or
// non-zero. `src` must be readable 512 bytes past its data. *count gets the
// bytes written.
int32_t file_write(FileHandle* fh, uint8_t* buffer, const uint8_t* src, uint32_t* count, uint32_t length);
