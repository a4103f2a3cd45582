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

// True when one of a slot's 13 units is zero: four units at a step (a
// lane is zero whatever the byte order), as every slot of a listing is asked.
bool slot_has_zero(const char16_t* units) {
    constexpr uint64_t lane_ones = 0x0001000100010001ull, lane_highs = 0x8000800080008000ull;
    uint64_t found = 0;
    for (int k = 0; k < 12; k += 4) {
        uint64_t v;
        std::memcpy(&v, units + k, sizeof v);
        found |= (v - lane_ones) & ~v & lane_highs;
    }
    return found != 0 || units[12] == 0;
}

}  // namespace

uint8_t lfn_checksum(const uint8_t name[11]) {
    uint8_t sum = 0;
    for (int i = 0; i < name_bytes; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

bool lfn_is_slot(const uint8_t* raw) {
    return (raw[de_attributes] & attr_long_name) == attr_long_name && raw[0] != mark_free && raw[0] != mark_deleted;
}

void lfn_run_reset(LongNameRun* run) {
    run->expect = 0;
    run->pieces = 0;
    run->complete = false;
}

uint16_t lfn_run_step(LongNameRun* run, const uint8_t* raw) {
    if (lfn_is_slot(raw)) {
        const uint8_t seq = raw[0] & sequence_mask;
        const bool last = (raw[0] & lfn_last_piece) != 0;
        if (last) {
            // a new run starts here, whatever came before
            run->pieces = seq;
            run->checksum = raw[slot_checksum];
            run->end = uint16_t(seq * lfn_units_per_slot);
        } else if (run->expect == 0 || seq != run->expect || raw[slot_checksum] != run->checksum) {
            lfn_run_reset(run);
            return 0;
        }
        if (seq == 0 || seq > lfn_slots_max) {
            lfn_run_reset(run);
            return 0;
        }
        char16_t* to = run->units + (seq - 1) * lfn_units_per_slot;
        // the three runs of units, each read in one loop: a listing reads
        // every slot of the volume
        for (int i = 0; i < 5; ++i) to[i] = char16_t(ld_le16(raw + unit_offsets[0] + 2 * i));
        for (int i = 0; i < 6; ++i) to[5 + i] = char16_t(ld_le16(raw + unit_offsets[5] + 2 * i));
        for (int i = 0; i < 2; ++i) to[11 + i] = char16_t(ld_le16(raw + unit_offsets[11] + 2 * i));
        // the first zero unit ends the name: the pieces come last first, so
        // a zero in this one lies before any met so far
        if (slot_has_zero(to)) {
            int zero = 0;
            while (to[zero] != 0) ++zero;
            run->end = uint16_t((seq - 1) * lfn_units_per_slot + zero);
        }
        run->expect = uint8_t(seq - 1);
        run->complete = seq == 1;
        return 0;
    }
    const bool matches = run->complete && raw[0] != mark_free && raw[0] != mark_deleted &&
                         !(raw[de_attributes] & attr_label) && lfn_checksum(raw) == run->checksum;
    const uint16_t end = run->end;
    lfn_run_reset(run);
    if (!matches) return 0;
    return end > lfn_units_max ? uint16_t(lfn_units_max) : end;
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
