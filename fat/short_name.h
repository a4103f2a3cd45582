// Converting host file names to 8.3 directory names and back to display text.
#pragma once
#include <cstdint>

struct FolderIndex;

struct ShortName {
    uint8_t tilde_at;
    uint8_t name[11];
    const char* long_name;
};

// Convert sn->long_name into sn->name; 1, or 0 when no name part came out.
int32_t short_name_from_long(ShortName* sn);
// Write the 11 name bytes as NAME.EXT (at most 12 characters) into dst[13].
void short_name_to_display(char* dst, const uint8_t* name);
// The 11 name bytes of `sn` with the marker ~n (n >= 1) where its ~1 stands,
// cutting the name part so that the number fits.
void short_name_numbered(const ShortName& sn, unsigned n, uint8_t out[11]);
// What a caller's own record says of a candidate name (its NAME.EXT text):
// nothing, so the folder decides; that the caller gave it to this same item
// before (take it again); or that it is taken.
enum class NameUse : uint8_t { unknown, own, taken };
typedef NameUse (*NameUseCheck)(void* context, const char* shown);
// Number `sn` for a new entry of the folder that `index` holds: the lowest
// n >= 1 whose name (as short_name_numbered makes it) `check` calls the
// caller's own, or does not call taken and no entry of the folder is found by
// (its 8.3 name or its long name, whatever the case); into `out`. False when
// there is none below 1,000,000. With `n`, the search starts at *n (a caller
// that knows every number below it taken) and leaves the number found there.
bool short_name_number(FolderIndex& index, const ShortName& sn, NameUseCheck check, void* context, uint8_t out[11],
                       unsigned* n = nullptr);
