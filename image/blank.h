// Freshly formatted floppy images, made in memory for new image files.
#pragma once
#include <cstdint>

// Results of image_create_blank beyond 0.
constexpr int32_t blank_no_memory = 11;
constexpr int32_t blank_bad_name = 14;
constexpr int32_t blank_no_size = 23;

// Make a blank image of size 1, 2 or 3 for `name` (".st" raw, ".msa" MSA).
int32_t image_create_blank(int32_t size, const char* name);
// The three serial bytes that the PCG32 seeding gives for a state and sequence.
void blank_serial(uint64_t init_state, uint64_t sequence, uint8_t out[3]);
