// VFAT long names: the slots of 13 UTF-16 units each that stand before an
// entry, in descending order, the last piece first with 0x40 set, each with
// the checksum of the entry's 8.3 name; and the inside text they turn into.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fat/dir_entry.h"

constexpr int lfn_units_per_slot = 13;
constexpr int lfn_slots_max = 20;
// Longest long name in UTF-16 units (what 20 slots could hold is cut to it).
constexpr int lfn_units_max = 255;
constexpr uint8_t lfn_last_piece = 0x40;
// The inside text of a long name: each character as one Atari byte, or, for
// one the Atari set lacks, the escape byte and the character in UTF-8.
constexpr size_t lfn_text_max = size_t(lfn_units_max) * 4;

// Checksum of an entry's 11 name bytes, as each of its slots stores it.
uint8_t lfn_checksum(const uint8_t name[11]);
// True for a live long-name slot as it stands on the medium (its attribute
// byte 0x0F; not free, not deleted). Asked of every entry a walk meets.
inline bool lfn_is_slot(const uint8_t* raw) {
    return (raw[de_attributes] & attr_long_name) == attr_long_name && raw[0] != mark_free && raw[0] != mark_deleted;
}

// Units a run holds: 20 slots' worth, and room for its text to be made in
// whole blocks of lfn_run_block.
constexpr size_t lfn_run_block = 16;
constexpr size_t lfn_run_room =
    (size_t(lfn_slots_max) * lfn_units_per_slot + lfn_run_block - 1) / lfn_run_block * lfn_run_block;

// The slots met so far while walking a folder in order.
struct LongNameRun {
    char16_t units[lfn_run_room] = {};
    // The units' low bytes, written as each slot arrives: the inside text
    // while `ascii` holds (most long names are ASCII), which a listing then
    // takes as it stands.
    char text[lfn_run_room] = {};
    bool ascii = false;
    uint8_t expect = 0;  // sequence number the next slot must carry; 0: no run open
    uint8_t pieces = 0;  // slots of the run (its first slot's number)
    uint8_t checksum = 0;
    bool complete = false;  // every piece down to 1 has been met
    uint16_t end = 0;       // units before the first zero unit met (or all of them)
    uint64_t high = 0;      // the bits of the units before `end`, four units to a value
};

// Forget any run: call at the start of each folder.
void lfn_run_reset(LongNameRun* run);
// Take the next entry of the folder as it stands on the medium (raw, before
// any rewriting of its first byte). Returns the length in units of the long
// name that the run before an 8.3 entry gives it (in run->units), or 0 when
// the entry has none; a run that does not match is dropped.
uint16_t lfn_run_step(LongNameRun* run, const uint8_t* raw);
// Its two halves, for a walk that tells slots apart itself: the slots
// (lfn_is_slot) that stand one after another from raw on, the first a slot,
// at most `most` entries of 32 bytes, each taken into the run as
// lfn_run_step takes it (their number is returned: a walk hands over the
// rest of its sector at once, as the slots of one name mostly lie
// together); and any other entry, which gets the run's name as lfn_run_step
// gives it.
uint32_t lfn_run_slots(LongNameRun* run, const uint8_t* raw, uint32_t most);
uint16_t lfn_run_entry(LongNameRun* run, const uint8_t* raw);

// The inside text of the long name of `count` units that lfn_run_step just
// gave: the run's own text when that is it (*text points into the run, not
// terminated), else converted into scratch (cap bytes, terminated). Its
// length; 0 when a conversion does not fit.
size_t lfn_run_text(const LongNameRun* run, uint16_t count, char* scratch, size_t cap, const char** text);

// The inside text of UTF-16 units (a long name), zero-terminated in `out`;
// its length, or 0 when it does not fit in `cap` bytes with the terminator.
// Every character is kept as it stands: the listing decides what a host can
// be shown.
size_t lfn_text_from_units(const char16_t* units, size_t count, char* out, size_t cap);
// The UTF-16 units of inside text (`len` bytes); their count, or 0 when more
// than `cap`.
size_t lfn_units_from_text(const char* text, size_t len, char16_t* out, size_t cap);

// The case bits of byte 12: the name part, the extension in lower case.
constexpr uint8_t lfn_lower_name = 0x08;
constexpr uint8_t lfn_lower_extension = 0x10;
// NAME.EXT of 11 name bytes (blanks at each part's end dropped, no dot
// without an extension), lower-cased as the case bits say, into out[13].
void lfn_short_text(const uint8_t name[11], uint8_t case_flags, char out[13]);
// The same for an entry, with its own case bits: how an 8.3 entry without a
// long name is listed.
void lfn_short_display(const uint8_t* entry, char out[13]);

// Slots for the long name `units` (count 1..255) of the entry named `name`,
// in the order they stand on the medium, 32 bytes each, into out; their number.
int lfn_encode(const char16_t* units, size_t count, const uint8_t name[11], uint8_t* out);
// Slots a long name of `count` units takes.
inline int lfn_slots_for(size_t count) { return int((count + lfn_units_per_slot - 1) / lfn_units_per_slot); }
