// The names an extraction gave out. Nothing else is put into a folder the
// run made while the run fills it, so there a name not given out before
// stands free, and its place needs no look at the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Hashes of the names given out, folded as a host that ignores case folds
// them; a table of bounded size.
struct PlacedNames {
    std::vector<uint64_t> slots;  // 0: empty
    size_t used = 0;
    // set for good by a name a host may read as another, or a full table:
    // from then on no place is known free
    bool off = false;
};

// Whether a file's place (`key`: its path below the destination, in the
// listing's form) is known to be free, when `in_made_folder` says the run
// made its folder; every file's key passes through here, those that are
// looked at too, so that a later name meets them. Known free only for a key
// of ASCII names without '~' (short-name aliases) or a trailing dot or space
// that no key given out before folds to, and never on Windows (device names,
// aliases of every name).
bool placed_take(PlacedNames* placed, const std::string& key, bool in_made_folder);
// Note a folder's key: one a host may read as another name (see above) ends
// every later place being known free.
void placed_folder(PlacedNames* placed, const std::string& key);
