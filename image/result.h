// What the image layer's operations return.
#pragma once
#include <cstdint>

enum ImageResult : int32_t {
    image_ok = 0,
    image_cannot_open = 1,   // no such file, or it cannot be opened
    image_no_memory = 2,
    image_msa_failed = 3,    // an MSA file that does not decode
    image_dim_failed = 4,    // a DIM file of a kind that cannot be read
    image_unreadable = 5,    // a short read, or bytes that fit no floppy layout
    image_no_volume = 6,     // a floppy whose boot sector is not mounted
    image_bad_name = 7,      // a new image needs a .st or .msa ending
    image_no_size = 8,       // no larger blank floppy exists
    image_write_failed = 9,  // the image could not be written back or closed
    image_stx_failed = 10,   // an STX file without a readable boot sector its tracks bear out
    image_exists = 11,       // a new image's name is taken
    image_in_use = 12,       // another call holds the image while it changes
};
