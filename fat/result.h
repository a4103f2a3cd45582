// What the volume layer's operations return.
#pragma once
#include <cstdint>

enum FatResult : int32_t {
    fat_ok = 0,
    fat_end = 1,            // the folder (or the data wanted) ended
    fat_not_found = 3,      // no entry of that name, or no such folder
    fat_path_too_long = 4,  // 260 characters or more
    fat_chain_full = 5,     // allocation mode: every slot of the folder's chain is in use
    fat_is_folder = 6,      // the entry found is a folder
    fat_walked = 7,         // the folder's first cluster was entered before in this walk
    fat_full = 8,           // no free cluster is left
    fat_damaged = 9,        // a chain loops or names no data cluster
    fat_exists = 10,        // an entry of that name is there already
    fat_root_full = 11,     // every slot of the fixed root folder is in use
    fat_failed = -1,        // the device refused or failed a transfer, or the entry cannot be written
};
