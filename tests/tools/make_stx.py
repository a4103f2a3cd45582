#!/usr/bin/env python3
"""A small STX (Pasti) writer for the tests: records a raw floppy image track
by track, plain or with sector descriptors, with the protection features
copy-protected disks carry (shuffled sectors, extra and fake sectors,
duplicate IDs, sectors not found, CRC errors, fuzzy bits, missing tracks).

    make_stx.py FLOPPY.st OUT.stx SIDES SECTORS_PER_TRACK

writes every track plainly (no descriptors); the tests build their own
track lists with `plain_track`, `described_track` and `write_stx`.
"""
import struct
import sys

SECTOR = 512
TRACK_LENGTH = 6250

FLAG_DESCRIPTORS = 0x01
FLAG_PROTECTED = 0x20
FLAG_TRACK_IMAGE = 0x40
FLAG_SYNC_OFFSET = 0x80

ST_NOT_FOUND = 0x10
ST_CRC_ERROR = 0x08
ST_DELETED = 0x20
ST_FUZZY = 0x80


class Sector:
    """One sector descriptor: its ID field, its data and the controller's status.

    `data` None with status ST_NOT_FOUND stores no data; `image_at` says where
    in the track image its data lies (None: after the image); `offset` forces
    the offset from the start of the track data (for hostile files)."""

    def __init__(self, track, side, number, data=None, size_code=2, status=0, image_at=None, offset=None,
                 fuzzy_mask=None):
        self.track, self.side, self.number = track, side, number
        self.data = data
        self.size_code = size_code
        self.status = status
        self.image_at = image_at
        self.offset = offset
        self.fuzzy_mask = fuzzy_mask


class Track:
    """One track record: plain sectors, or descriptors and track data."""

    def __init__(self, track, side, plain=None, sectors=None, track_image=None, sync_offset=None,
                 record_size=None, sector_count=None, fuzzy_size=None):
        self.track, self.side = track, side
        self.plain = plain              # list of 512-byte sectors, numbered from 1
        self.sectors = sectors          # list of Sector, in the order met on the track
        self.track_image = track_image  # bytes, or None
        self.sync_offset = sync_offset
        # hostile overrides of the header's fields
        self.record_size = record_size
        self.sector_count = sector_count
        self.fuzzy_size = fuzzy_size


def record_bytes(t):
    """The bytes of one track record, its header included."""
    place = (t.track & 0x7F) | (0x80 if t.side else 0)
    if t.plain is not None:
        body = b"".join(t.plain)
        count = len(t.plain) if t.sector_count is None else t.sector_count
        size = 16 + len(body) if t.record_size is None else t.record_size
        return struct.pack("<IIHHHBB", size, 0, count, 0, TRACK_LENGTH, place, 0) + body
    flags = FLAG_DESCRIPTORS | FLAG_PROTECTED
    image = bytearray(t.track_image or b"")
    if t.track_image is not None:
        flags |= FLAG_TRACK_IMAGE
        if t.sync_offset is not None:
            flags |= FLAG_SYNC_OFFSET
    # track data: the optional track image header and image, then the sectors kept after it
    head = b""
    if t.track_image is not None:
        if t.sync_offset is not None:
            head += struct.pack("<H", t.sync_offset)
        head += struct.pack("<H", len(image))
    after = bytearray()
    offsets = []
    for s in t.sectors:
        if s.offset is not None:
            offsets.append(s.offset)
        elif s.data is None:
            offsets.append(0)
        elif s.image_at is not None:
            # the data inside the track image, as the track holds it
            offsets.append(len(head) + s.image_at)
        else:
            offsets.append(len(head) + len(image) + len(after))
            after += s.data
    fuzzy = b"".join((s.fuzzy_mask or bytes(len(s.data))) for s in t.sectors if s.status & ST_FUZZY)
    descriptors = b""
    for s, off in zip(t.sectors, offsets):
        descriptors += struct.pack("<IHHBBBBHBB", off, 0, 0, s.track, s.side, s.number, s.size_code, 0,
                                   s.status, 0)
    body = descriptors + fuzzy + head + bytes(image) + bytes(after)
    count = len(t.sectors) if t.sector_count is None else t.sector_count
    fuzzy_size = len(fuzzy) if t.fuzzy_size is None else t.fuzzy_size
    size = 16 + len(body) if t.record_size is None else t.record_size
    return struct.pack("<IIHHHBB", size, fuzzy_size, count, flags, TRACK_LENGTH, place, 0) + body


def write_stx(tracks, record_count=None):
    """The whole file: the 16-byte header and the track records in the given order."""
    count = len(tracks) if record_count is None else record_count
    header = b"RSY\0" + struct.pack("<HHHBBI", 3, 1, 0, count & 0xFF, 2, 0)
    return header + b"".join(record_bytes(t) for t in tracks)


def floppy_sectors(image, sides, per_track):
    """The sectors of a raw floppy as {(track, side): [512-byte sector 1, 2, ...]}."""
    out = {}
    step = per_track * SECTOR
    for i in range(len(image) // step):
        track, side = divmod(i, sides)
        out[(track, side)] = [image[i * step + n * SECTOR:i * step + (n + 1) * SECTOR] for n in range(per_track)]
    return out


def plain_track(sectors, track, side):
    """A track recorded without descriptors, as an unprotected track is."""
    return Track(track, side, plain=list(sectors[(track, side)]))


def described_track(sectors, track, side, order=None, extra=(), track_image=False, in_image=(), status=None,
                    drop=()):
    """A track with a descriptor per sector, in `order` (sector numbers), with
    `extra` Sector objects put where their position says ((index, Sector);
    an index past the end appends),
    `status` {number: status}, `drop` numbers left out, and, with
    `track_image`, a track image stored before the data (sectors in
    `in_image` have their data inside it)."""
    data = sectors[(track, side)]
    order = list(order or range(1, len(data) + 1))
    status = status or {}
    image = None
    image_at = {}
    if track_image:
        # gaps and marks around the sectors kept inside it, as a track holds them
        image = bytearray(b"\x4e" * 60)
        for n in in_image:
            image += b"\x00" * 12 + b"\xa1\xa1\xa1\xfb"
            image_at[n] = len(image)
            image += data[n - 1] + b"\x12\x34" + b"\x4e" * 40
        image = bytes(image)
    list_ = []
    for n in order:
        if n in drop:
            continue
        st = status.get(n, 0)
        payload = None if st & ST_NOT_FOUND else data[n - 1]
        mask = None
        if st & ST_FUZZY:
            mask = bytes([0xFF] * 500 + [0x0F] * 12)
        list_.append(Sector(track, side, n, payload, status=st, image_at=image_at.get(n), fuzzy_mask=mask))
    for index, s in sorted(extra, key=lambda e: e[0]):
        list_.insert(index, s)
    return Track(track, side, sectors=list_, track_image=image, sync_offset=7 if track_image else None)


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    sides, per_track = int(sys.argv[3]), int(sys.argv[4])
    sectors = floppy_sectors(image, sides, per_track)
    with open(sys.argv[2], "wb") as f:
        f.write(write_stx([plain_track(sectors, t, s) for (t, s) in sorted(sectors)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
