// The listing walk: every volume of an archive's image, depth first, one item
// per step, as ReadHeader asks for them. It holds a cursor for each folder it
// is inside, so its memory follows the depth of the tree, not the number of
// entries; the folder clusters it entered are kept as a bitmap per volume.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fat/dir_entry.h"
#include "fat/directory.h"
#include "fat/disk.h"
#include "fat/file.h"
#include "fat/long_name.h"
#include "fat/result.h"
#include "fat/walked.h"

struct Archive;

// The longest path inside an image and its terminator: the host's records
// hold no more.
constexpr int path_capacity = int(fat_path_max_chars) + 1;

// One listed item: its entry as read, its path as the host sees it inside
// the image (drive folder first on a hard disk), and where it lies.
struct ListItem {
    DirEntry dir_entry;
    char path[264];
    uint16_t path_len;  // bytes of path before its terminator
    uint16_t name_at;   // where the item's own name starts in path
    // the walk's number for the path before the name: the same number, the
    // same bytes
    uint32_t folder_serial;
    bool name_ascii;    // its name as host_name_is_ascii finds it
    int volume;       // the volume holding it
    bool drive_only;  // the folder shown for a drive that holds nothing
    // where its entry stands: the volume's sector and the entry's slot in it
    uint32_t entry_sector;
    uint8_t entry_slot;
};

// Hashes of the names a folder's entries are found by, in one open-addressed
// table: a listing notes one per item, without a heap node each.
struct NameHashes {
    std::vector<uint64_t> slots;  // 0: empty
    size_t count = 0;
};

// Folder sectors a level reads at once where they lie back to back.
constexpr uint32_t walk_ahead_sectors = 32;

// A folder the walk is inside: its cursor with its read-ahead and FAT sector
// buffers, the long-name slots met since its last entry, and the names a
// lookup in it finds (a hash of each entry's name as the lookup compares it):
// an entry that an earlier one's name would shadow is listed by a form that
// leads to it alone.
struct WalkLevel {
    DirCursor cursor;
    uint8_t ahead[walk_ahead_sectors * sector_bytes];
    uint8_t fat_buffer[sector_bytes];
    size_t folder_length;  // length of the folder path outside this folder
    LongNameRun run;
    NameHashes names;
};

struct ListingWalk {
    int slot = -1;             // the volume being walked
    bool in_slot = false;      // its root was opened and is not done
    bool slot_listed = false;  // it has shown an item
    std::vector<std::unique_ptr<WalkLevel>> levels;
    WalkedClusters walked;
    char folder[path_capacity] = {};  // the path of the innermost folder, with its backslash
    size_t folder_len = 0;
    // counts every change of the folder path or the drive prefix
    uint32_t folder_serial = 0;
    char prefix[4] = {};              // the drive folder ("C\"), empty on a floppy
    size_t prefix_len = 0;
    // fat_ok while walking; fat_end at the end, or the failure that ended it
    FatResult ended = fat_ok;
};

// The next item of the archive's listing into *out: fat_ok, fat_end after
// the last one, or the failure that ends the walk (given again by every later
// call). A folder whose cluster the walk entered before is listed with
// nothing in it: entering it again could list more paths than the volume has
// entries.
FatResult walk_next(Archive* archive, ListItem* out);
