// VFAT long names: checksum, slots read and written, and the inside text.
#include "fat/long_name.h"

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

// The low byte of each unit into text, in whole blocks of lfn_run_block
// units (the arrays have room for them), which the compiler does a few
// steps each: the name of every entry with slots is asked. They are the
// name's inside text where every unit is below 0x80.
void low_bytes(LongNameRun* run, size_t count) {
    for (size_t at = 0; at < count; at += lfn_run_block)
        for (size_t i = at; i < at + lfn_run_block; ++i) run->text[i] = char(run->units[i]);
}

// Four units as one 64-bit value in the machine's order: whether a lane is
// zero, or above 0x7F, does not depend on that order.
uint64_t four_units(const char16_t* units) {
    uint64_t v;
    std::memcpy(&v, units, sizeof v);
    return v;
}

constexpr uint64_t lane_ones = 0x0001000100010001ull, lane_tops = 0x8000800080008000ull;
// the bits a unit at 0x80 or above has set, in every lane
constexpr uint64_t lane_highs = 0xFF80FF80FF80FF80ull;

// Nonzero when one of the four units of v is zero.
uint64_t zero_lanes(uint64_t v) { return (v - lane_ones) & ~v & lane_tops; }

// Take a slot's 13 units (at `at` of the run's units) into the run's end
// and its bits above 0x7F. The pieces come last first, so a zero in this one
// lies before any met so far and ends the name there; the units after it
// (the 0xFFFF filling) are no part of it. Four units at a step: every slot
// of a listing is asked.
void slot_take_end(LongNameRun* run, const char16_t* to, size_t at) {
    const uint64_t w0 = four_units(to), w1 = four_units(to + 4), w2 = four_units(to + 8);
    const uint64_t z0 = zero_lanes(w0), z1 = zero_lanes(w1), z2 = zero_lanes(w2);
    if (!(z0 | z1 | z2) && to[12] != 0) {
        run->high |= w0 | w1 | w2 | to[12];
        return;
    }
    // the four units that hold the zero are looked at one by one
    size_t zero = z0 ? 0 : z1 ? 4 : z2 ? 8 : 12;
    uint64_t high = z0 ? 0 : z1 ? w0 : z2 ? w0 | w1 : w0 | w1 | w2;
    for (; to[zero] != 0; ++zero) high |= to[zero];
    run->end = uint16_t(at + zero);
    run->high = high;
}

}  // namespace

uint16_t lfn_run_entry(LongNameRun* run, const uint8_t* raw) {
    const bool matches = run->complete && raw[0] != mark_free && raw[0] != mark_deleted &&
                         !(raw[de_attributes] & attr_label) && lfn_checksum(raw) == run->checksum;
    lfn_run_reset(run);
    if (!matches) return 0;
    const size_t end = run->end;
    run->ascii = (run->high & lane_highs) == 0;
    low_bytes(run, end);
    return uint16_t(end > size_t(lfn_units_max) ? lfn_units_max : end);
}

uint8_t lfn_checksum(const uint8_t name[11]) {
    uint8_t sum = 0;
    for (int i = 0; i < name_bytes; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

void lfn_run_reset(LongNameRun* run) {
    run->expect = 0;
    run->pieces = 0;
    run->complete = false;
}

void lfn_run_slot(LongNameRun* run, const uint8_t* raw) {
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
    // the units as they stand, and where the name ends
    char16_t* to = run->units + (seq - 1) * lfn_units_per_slot;
    ld_le16_run(to, raw + unit_offsets[0], 5);
    ld_le16_run(to + 5, raw + unit_offsets[5], 6);
    ld_le16_run(to + 11, raw + unit_offsets[11], 2);
    slot_take_end(run, to, size_t(seq - 1) * lfn_units_per_slot);
    run->expect = uint8_t(seq - 1);
    run->complete = seq == 1;
}

uint16_t lfn_run_step(LongNameRun* run, const uint8_t* raw) {
    if (!lfn_is_slot(raw)) return lfn_run_entry(run, raw);
    lfn_run_slot(run, raw);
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
