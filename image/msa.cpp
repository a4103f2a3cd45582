// The MSA container: a 10-byte header, then one record per track and side,
// each stored as it is or run-length packed around the marker byte 0xE5.
#include <cstring>
#include <vector>

#include "fat/bytes.h"
#include "image/image.h"
#include "image/msa.h"

namespace {

constexpr int64_t msa_header_bytes = 10;
constexpr int msa_off_sectors = 2;
constexpr int msa_off_sides = 4;
constexpr int msa_off_first_track = 6;
constexpr int msa_off_last_track = 8;
constexpr uint8_t msa_magic_0 = 0x0E;
constexpr uint8_t msa_magic_1 = 0x0F;
constexpr uint8_t msa_run_marker = 0xE5;
constexpr int64_t msa_run_bytes = 4;
constexpr int64_t msa_length_word_bytes = 2;

// Layout limits. A track longer than 127 sectors does not fit the 16-bit
// record length; floppies have one or two sides; 256 tracks is far beyond
// any drive, so a header claiming more is damage and no memory is taken for it.
constexpr uint32_t msa_max_sectors_per_track = 127;
constexpr uint32_t msa_max_sides = 2;
constexpr int32_t msa_max_tracks = 256;


// True when a layout can be held and coded: every count at least 1 and within the limits.
bool msa_layout_ok(uint32_t sectors, uint32_t sides, int32_t tracks) {
    return sectors >= 1 && sectors <= msa_max_sectors_per_track && sides >= 1 && sides <= msa_max_sides &&
           tracks >= 1 && tracks <= msa_max_tracks;
}

// Bytes of the sector image of a layout (fits easily in 64 bits within the limits).
int64_t msa_image_bytes(uint32_t sectors, uint32_t sides, int32_t tracks) {
    return int64_t(tracks) * sides * sectors * sector_bytes;
}

// Decoder cursor over the file and the output.
struct MsaReader {
    const uint8_t* file;
    int64_t file_size;
    int64_t pos;
    uint8_t* out;
    int64_t out_size;
    int64_t written;
};

// Copy one unpacked track record of `length` bytes; false when it leaves file or output.
bool msa_copy_stored(MsaReader& r, int64_t length) {
    if (r.pos + length > r.file_size || r.written + length > r.out_size) return false;
    std::memcpy(r.out + r.written, r.file + r.pos, size_t(length));
    r.pos += length;
    r.written += length;
    return true;
}

// Expand one run at the read position; false when its 4 bytes are not all in the file.
bool msa_expand_run(MsaReader& r) {
    if (r.pos + msa_run_bytes > r.file_size) return false;
    const uint8_t value = r.file[r.pos + 1];
    int64_t count = ld_be16(r.file + r.pos + 2);
    if (count > r.out_size - r.written) count = r.out_size - r.written;  // cut short at the end
    std::memset(r.out + r.written, value, size_t(count));
    r.written += count;
    r.pos += msa_run_bytes;
    return true;
}

// Decode one packed record of `length` bytes; false when a byte leaves file or output.
bool msa_unpack_record(MsaReader& r, int64_t length) {
    while (length > 0) {
        if (r.written >= r.out_size || r.pos >= r.file_size) return false;
        if (r.file[r.pos] == msa_run_marker) {
            if (!msa_expand_run(r)) return false;
            length -= msa_run_bytes;
            continue;
        }
        // Copy the literals up to the next marker in one go; each of them is
        // inside file and output because the span is bounded by both.
        int64_t span = length;
        if (span > r.file_size - r.pos) span = r.file_size - r.pos;
        if (span > r.out_size - r.written) span = r.out_size - r.written;
        const void* marker = std::memchr(r.file + r.pos, msa_run_marker, size_t(span));
        if (marker) span = static_cast<const uint8_t*>(marker) - (r.file + r.pos);
        std::memcpy(r.out + r.written, r.file + r.pos, size_t(span));
        r.pos += span;
        r.written += span;
        length -= span;
    }
    return true;
}

// Length of the run of equal bytes starting at p, ending before `end`.
int64_t msa_run_length(const uint8_t* p, const uint8_t* end) {
    const uint8_t* q = p + 1;
    while (q < end && *q == *p) ++q;
    return q - p;
}

// Pack one track of `track_bytes` into out (room for track_bytes bytes);
// the packed length, or -1 when it does not come out below track_bytes.
int64_t msa_pack_track(const uint8_t* track, int64_t track_bytes, uint8_t* out) {
    const uint8_t* p = track;
    const uint8_t* end = track + track_bytes;
    int64_t packed = 0;
    while (p < end) {
        const int64_t n = msa_run_length(p, end);
        if (n >= 4 || *p == msa_run_marker) {
            if (packed + msa_run_bytes >= track_bytes) return -1;
            out[packed] = msa_run_marker;
            out[packed + 1] = *p;
            st_be16(out + packed + 2, uint16_t(n));
            packed += msa_run_bytes;
        } else {
            if (packed + n >= track_bytes) return -1;
            std::memset(out + packed, *p, size_t(n));
            packed += n;
        }
        p += n;
    }
    return packed;
}

}  // namespace

// Decode an MSA file into a new sector image; sets the layout (once the first-track
// word has passed) and, on success, the size of the image.
std::vector<uint8_t> msa_decode(Image& image, const uint8_t* file, int64_t file_size) {
    if (!file || file_size < msa_header_bytes) return {};
    if (ld_be16(file + msa_off_first_track) != 0) return {};
    const uint32_t sectors = ld_be16(file + msa_off_sectors);
    const uint32_t sides = uint32_t(ld_be16(file + msa_off_sides)) + 1;
    const int32_t tracks = int32_t(ld_be16(file + msa_off_last_track)) + 1;
    image.sectors_per_track = sectors;
    image.sides = sides;
    image.tracks = tracks;
    if (!msa_layout_ok(sectors, sides, tracks)) return {};

    const int64_t out_size = msa_image_bytes(sectors, sides, tracks);
    // records that decode to less than the whole disk leave the rest zero
    std::vector<uint8_t> out(size_t(out_size), 0);
    const int64_t track_bytes = int64_t(sectors) * sector_bytes;
    MsaReader r{file, file_size, msa_header_bytes, out.data(), out_size, 0};
    for (int64_t record = 0; record < int64_t(tracks) * sides; ++record) {
        if (r.pos + msa_length_word_bytes > file_size) return {};
        const int64_t length = ld_be16(file + r.pos);
        r.pos += msa_length_word_bytes;
        const bool ok = length == track_bytes ? msa_copy_stored(r, length) : msa_unpack_record(r, length);
        if (!ok) return {};
    }
    image.size = out_size;
    return out;
}

// Encode the image's sector image as a new MSA file; sets size to its length.
std::vector<uint8_t> msa_encode(Image& image) {
    const uint32_t sectors = image.sectors_per_track;
    const uint32_t sides = image.sides;
    const int32_t tracks = image.tracks;
    if (!image.buffer || !msa_layout_ok(sectors, sides, tracks)) return {};
    if (image.size < msa_image_bytes(sectors, sides, tracks)) return {};

    const int64_t track_bytes = int64_t(sectors) * sector_bytes;
    const int64_t records = int64_t(tracks) * sides;
    // The exact worst case: every record stored unpacked behind its length word.
    const int64_t capacity = msa_header_bytes + records * (msa_length_word_bytes + track_bytes);
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    uint8_t* o = out.data();
    o[0] = msa_magic_0;
    o[1] = msa_magic_1;
    st_be16(o + msa_off_sectors, uint16_t(sectors));
    st_be16(o + msa_off_sides, uint16_t(sides - 1));
    st_be16(o + msa_off_first_track, 0);
    st_be16(o + msa_off_last_track, uint16_t(tracks - 1));

    int64_t at = msa_header_bytes;
    for (int64_t record = 0; record < records; ++record) {
        const uint8_t* track = image.buffer + record * track_bytes;
        uint8_t* data = o + at + msa_length_word_bytes;
        int64_t length = msa_pack_track(track, track_bytes, data);
        if (length < 0) {
            length = track_bytes;
            std::memcpy(data, track, size_t(track_bytes));
        }
        st_be16(o + at, uint16_t(length));
        at += msa_length_word_bytes + length;
    }
    image.size = at;
    out.resize(size_t(at));
    return out;
}
