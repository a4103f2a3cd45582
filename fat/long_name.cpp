// VFAT long names: checksum, slots read and written, and the inside text.
#include "fat/long_name.h"

#include <bit>
#include <cstring>

#include "fat/atari_charset.h"
#include "fat/bytes.h"
#include "fat/dir_entry.h"

namespace {

constexpr int name_bytes = 11;
constexpr int slot_checksum = 13;
constexpr int slot_type = 12;
// Where a slot's 13 units lie: 5 from byte 1, 6 from byte 14, 2 from byte 28.
constexpr uint8_t unit_offsets[lfn_units_per_slot] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr uint8_t sequence_mask = 0x1F;

constexpr uint64_t lane_ones = 0x0001000100010001ull, lane_tops = 0x8000800080008000ull;
// the bits a unit at 0x80 or above has set, in every lane
constexpr uint64_t lane_highs = 0xFF80FF80FF80FF80ull;

// Nonzero when one of the four units of v is zero; its lowest set bit is
// the top bit of the first zero lane.
uint64_t zero_lanes(uint64_t v) { return (v - lane_ones) & ~v & lane_tops; }

// Take a slot's 13 units into the run (the slot's first unit is unit `at`
// of the name): the units, the run's end and its bits above 0x7F. The pieces come last first, so a zero in this one lies before
// any met so far and ends the name there; the units after it (the 0xFFFF
// filling) are no part of it. The units are gathered four to a value from
// the slot's bytes, unit i of a value in its bits 16i, each byte loaded once
// before anything is stored: every slot of a listing is asked.
[[gnu::always_inline]] inline void slot_take(LongNameRun* run, const uint8_t* raw, size_t at) {
    const uint64_t u5to8 = ld_le64(raw + unit_offsets[5]);
    const uint64_t u11to12 = ld_le32(raw + unit_offsets[11]);
    const uint64_t w[3] = {ld_le64(raw + unit_offsets[0]), ld_le16(raw + unit_offsets[4]) | (u5to8 << 16),
                           (u5to8 >> 48) | (uint64_t(ld_le32(raw + unit_offsets[9])) << 16) | (u11to12 << 48)};
    const uint64_t last = u11to12 >> 16;
    char16_t* to = run->units + at;
    for (size_t k = 0; k < 3; ++k) st_lanes16(to + 4 * k, w[k]);
    to[12] = char16_t(last);
    uint64_t high = 0;
    for (size_t k = 0; k < 3; ++k) {
        const uint64_t z = zero_lanes(w[k]);
        if (z) {
            // the lanes below the first zero one
            const int lane_bits = std::countr_zero(z) - 15;
            run->end = uint16_t(at + 4 * k + size_t(lane_bits / 16));
            run->high = high | (w[k] & ((uint64_t(1) << lane_bits) - 1));
            return;
        }
        high |= w[k];
    }
    if (last == 0) {
        run->end = uint16_t(at + 12);
        run->high = high;
        return;
    }
    run->high |= high | last;
}

// True when lfn_checksum(name) is `sum`. Each step of the checksum (rotate
// right, add the byte) can be undone (take the byte off, rotate left), so
// the sum is run forward over the first six bytes and back from `sum` over
// the last five, and the two meet: two chains of half the length that do
// not wait on one another, where the one chain held up every entry after
// a run.
bool checksum_matches(const uint8_t name[11], uint8_t sum) {
    uint8_t ahead = 0, back = sum;
    for (int i = 0; i < 6; ++i) ahead = uint8_t(std::rotr(ahead, 1) + name[i]);
    for (int i = name_bytes - 1; i >= 6; --i) back = std::rotl(uint8_t(back - name[i]), 1);
    return ahead == back;
}

}  // namespace

uint16_t lfn_run_entry(LongNameRun* run, const uint8_t* raw) {
    const bool matches = run->complete && raw[0] != mark_free && raw[0] != mark_deleted &&
                         !(raw[de_attributes] & attr_label) && checksum_matches(raw, run->checksum);
    lfn_run_reset(run);
    if (!matches) return 0;
    const size_t end = run->end;
    run->ascii = (run->high & lane_highs) == 0;
    // the low bytes are the text of an ASCII name: in whole blocks, which
    // the compiler does a few units at a step
    if (run->ascii)
        for (size_t at = 0; at < end; at += lfn_run_block)
            for (size_t i = at; i < at + lfn_run_block; ++i) run->text[i] = char(run->units[i]);
    return uint16_t(end > size_t(lfn_units_max) ? lfn_units_max : end);
}

uint8_t lfn_checksum(const uint8_t name[11]) {
    uint8_t sum = 0;
    for (int i = 0; i < name_bytes; ++i) sum = uint8_t(std::rotr(sum, 1) + name[i]);
    return sum;
}

void lfn_run_reset(LongNameRun* run) {
    run->expect = 0;
    run->pieces = 0;
    run->complete = false;
}

namespace {

// One slot into the run: a slot with the last-piece mark starts a run; any
// other continues the open one when it carries the number and checksum
// expected, and ends it otherwise.
inline void slot_step(LongNameRun* run, const uint8_t* raw) {
    const uint8_t seq = raw[0] & sequence_mask;
    if (raw[0] & lfn_last_piece) {
        // a new run starts here, whatever came before
        run->pieces = seq;
        run->checksum = raw[slot_checksum];
        run->end = uint16_t(seq * lfn_units_per_slot);
        run->high = 0;
    } else if (run->expect == 0 || seq != run->expect || raw[slot_checksum] != run->checksum) {
        lfn_run_reset(run);
        return;
    }
    if (seq == 0 || seq > lfn_slots_max) {
        lfn_run_reset(run);
        return;
    }
    slot_take(run, raw, size_t(seq - 1) * lfn_units_per_slot);
    run->expect = uint8_t(seq - 1);
    run->complete = seq == 1;
}

}  // namespace

uint32_t lfn_run_slots(LongNameRun* run, const uint8_t* raw, uint32_t most) {
    uint32_t n = 0;
    do {
        slot_step(run, raw + size_t(n) * dir_entry_bytes);
        ++n;
    } while (n < most && lfn_is_slot(raw + size_t(n) * dir_entry_bytes));
    return n;
}

uint16_t lfn_run_step(LongNameRun* run, const uint8_t* raw) {
    if (!lfn_is_slot(raw)) return lfn_run_entry(run, raw);
    slot_step(run, raw);
    return 0;
}

size_t lfn_run_text(const LongNameRun* run, uint16_t count, char* scratch, size_t cap, const char** text) {
    if (run->ascii) {
        *text = run->text;
        return count;
    }
    *text = scratch;
    return lfn_text_from_units(run->units, count, scratch, cap);
}

size_t lfn_text_from_units(const char16_t* units, size_t count, char* out, size_t cap) {
    // ASCII is its own inside text: most long names are nothing else, and a
    // listing converts one per item
    if (count < cap) {
        uint32_t high = 0;
        for (size_t i = 0; i < count; ++i) {
            out[i] = char(units[i]);
            high |= units[i];
        }
        if (high < 0x80) {
            out[count] = 0;
            return count;
        }
    }
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        char piece[5];
        const int n = atari_text_put(cp, piece);
        if (at + size_t(n) + 1 > cap) return 0;
        for (int k = 0; k < n; ++k) out[at + size_t(k)] = piece[k];
        at += size_t(n);
    }
    out[at] = 0;
    return at;
}

size_t lfn_units_from_text(const char* text, size_t len, char16_t* out, size_t cap) {
    size_t n = 0;
    for (const char *p = text, *end = text + len; p < end;) {
        uint32_t cp;
        p += atari_text_get(p, end, &cp);
        if (cp == 0) cp = 0xFFFD;
        const size_t need = cp >= 0x10000 ? 2 : 1;
        if (n + need > cap) return 0;
        if (need == 2) {
            out[n++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out[n++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[n++] = char16_t(cp);
        }
    }
    return n;
}

void lfn_short_text(const uint8_t name[11], uint8_t case_flags, char out[13]) {
    size_t name_len = 8, ext_len = 3;
    while (name_len > 0 && name[name_len - 1] == ' ') --name_len;
    while (ext_len > 0 && name[8 + ext_len - 1] == ' ') --ext_len;
    size_t at = 0;
    const auto put = [&](uint8_t c, bool lower) {
        out[at++] = char(lower && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    for (size_t i = 0; i < name_len; ++i) put(name[i], case_flags & lfn_lower_name);
    if (ext_len) out[at++] = '.';
    for (size_t i = 0; i < ext_len; ++i) put(name[8 + i], case_flags & lfn_lower_extension);
    out[at] = 0;
}

void lfn_short_display(const uint8_t* entry, char out[13]) { lfn_short_text(entry, entry[de_case_flags], out); }

int lfn_encode(const char16_t* units, size_t count, const uint8_t name[11], uint8_t* out) {
    if (count > size_t(lfn_units_max)) count = lfn_units_max;
    const int pieces = lfn_slots_for(count);
    const uint8_t sum = lfn_checksum(name);
    for (int k = 0; k < pieces; ++k) {
        // the medium holds the last piece first
        const int seq = pieces - k;
        uint8_t* s = out + k * dir_entry_bytes;
        std::memset(s, 0, dir_entry_bytes);
        s[0] = uint8_t(seq | (k == 0 ? lfn_last_piece : 0));
        s[de_attributes] = attr_long_name;
        s[slot_type] = 0;
        s[slot_checksum] = sum;
        for (int i = 0; i < lfn_units_per_slot; ++i) {
            const size_t at = size_t(seq - 1) * lfn_units_per_slot + size_t(i);
            // the name ends with one zero unit, then 0xFFFF fills the slot
            const uint16_t u = at < count ? uint16_t(units[at]) : at == count ? 0 : 0xFFFF;
            st_le16(s + unit_offsets[i], u);
        }
    }
    return pieces;
}
