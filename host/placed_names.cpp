// The names an extraction gave out, as an open-addressed table of hashes: a
// collision only costs a look at the host.
#include "host/placed_names.h"

#include <new>

#include "host/names.h"

namespace {

// Slots at most (8 MB): past half of them, every place is looked at.
constexpr size_t placed_most_slots = size_t(1) << 20;
constexpr size_t placed_first_slots = 1024;
// Windows opens a device for names such as NUL.TXT and a file by its short
// alias, wherever it stands: there every place is looked at.
#if defined(_WIN32)
constexpr bool names_known_free_here = false;
#else
constexpr bool names_known_free_here = true;
#endif

// FNV-1a of the key with ASCII letters folded to small; 0 for a key that a
// host may read as another one.
uint64_t placed_hash(const std::string& key) {
    uint64_t h = 0xcbf29ce484222325ull;
    char last = 0;
    for (char ch : key) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || c == '~') return 0;
        if (name_is_sep(ch) && (last == '.' || last == ' ' || last == 0)) return 0;
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        h = (h ^ c) * 0x100000001b3ull;
        last = ch;
    }
    if (last == '.' || last == ' ' || last == 0) return 0;
    return h | 1;
}

// Put a hash into its slot; false when it is there already.
bool placed_insert(std::vector<uint64_t>* slots, uint64_t h) {
    const size_t mask = slots->size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
        if ((*slots)[i] == h) return false;
        if ((*slots)[i] == 0) {
            (*slots)[i] = h;
            return true;
        }
    }
}

// Room for one more hash at half load at most; false when the table may not grow.
bool placed_make_room(PlacedNames* placed) {
    try {
        if (placed->slots.empty()) {
            placed->slots.assign(placed_first_slots, 0);
            return true;
        }
        if ((placed->used + 1) * 2 <= placed->slots.size()) return true;
        if (placed->slots.size() >= placed_most_slots) return false;
        std::vector<uint64_t> grown(placed->slots.size() * 2, 0);
        for (uint64_t h : placed->slots)
            if (h) placed_insert(&grown, h);
        placed->slots.swap(grown);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool placed_take(PlacedNames* placed, const std::string& key, bool in_made_folder) {
    if (!names_known_free_here || placed->off) return false;
    const uint64_t h = placed_hash(key);
    if (h == 0 || !placed_make_room(placed)) {
        placed->off = true;
        return false;
    }
    if (!placed_insert(&placed->slots, h)) return false;
    ++placed->used;
    return in_made_folder;
}

void placed_folder(PlacedNames* placed, const std::string& key) {
    if (placed_hash(key) == 0) placed->off = true;
}
