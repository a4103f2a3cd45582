// VFAT long names: slots written and read back, runs that other systems
// ignore, the inside text of names beyond the Atari set, the case bits of
// 8.3 names, and finding entries by either name over a floppy in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fat/directory.h"
#include "fat/file.h"
#include "fat/long_name.h"
#include "fat_fixtures.h"

using namespace fat_test;

namespace {

std::u16string units_of(const char16_t* s) { return std::u16string(s); }

// The slots and the entry of `name` for 8.3 name `short11`, as the medium holds them.
std::vector<std::vector<uint8_t>> slots_and_entry(const std::u16string& name, const char* short11) {
    uint8_t slots[lfn_slots_max * 32];
    const int n = lfn_encode(name.data(), name.size(), reinterpret_cast<const uint8_t*>(short11), slots);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(slots + i * 32, slots + (i + 1) * 32);
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), short11, 11);
    e[11] = 0x20;
    out.push_back(e);
    return out;
}

// Feed the entries through a run; the long name the last one gets. The
// run's inside text of it is checked against the units' own.
std::u16string read_back(const std::vector<std::vector<uint8_t>>& entries) {
    LongNameRun run;
    lfn_run_reset(&run);
    uint16_t n = 0;
    for (const auto& e : entries) n = lfn_run_step(&run, e.data());
    if (n) {
        char scratch[lfn_text_max + 1], expected[lfn_text_max + 1];
        const char* text = nullptr;
        const size_t len = lfn_run_text(&run, n, scratch, sizeof scratch, &text);
        const size_t expected_len = lfn_text_from_units(run.units, n, expected, sizeof expected);
        EXPECT_EQ(std::string(text, len), std::string(expected, expected_len));
    }
    return std::u16string(run.units, n);
}

}  // namespace

TEST(LongNameSlots, WrittenSlotsReadBackAtEveryLengthBoundary) {
    const std::u16string names[] = {
        u"a", units_of(u"Thirteen char"), u"Fourteen chars", std::u16string(26, u'x'), std::u16string(255, u'y'),
        u"\u65E5\u672C.txt", u"pair \U0001F600 in it", u"Thirteen char\u00C4 in the second piece",
        u"\u00C4 in the first of three pieces, the rest ASCII",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const auto entries = slots_and_entry(name, "NAME~1  TXT");
        EXPECT_EQ(int(entries.size()) - 1, lfn_slots_for(name.size()));
        EXPECT_LE(entries.size() - 1, size_t(lfn_slots_max));
        EXPECT_EQ(entries[0][0] & 0x40, 0x40);
        EXPECT_EQ(read_back(entries), name);
        // after the name: one zero unit, then 0xFFFF to the slot's end
        const uint8_t* last = entries[0].data();
        const size_t in_last = name.size() % 13;
        if (in_last != 0) {
            const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            EXPECT_EQ(ld_le16(last + offsets[in_last]), 0);
            for (size_t i = in_last + 1; i < 13; ++i) EXPECT_EQ(ld_le16(last + offsets[i]), 0xFFFF);
        }
    }
    // the first zero unit ends the name, in whichever piece and place of a
    // piece it stands
    for (size_t zero_at = 0; zero_at + 2 < 34; ++zero_at) {
        std::u16string name(34, u'z');
        name[zero_at] = 0;
        // what follows the end is no part of the name, whatever it holds
        name[zero_at + 1] = u'\u00C4';
        name[zero_at + 2] = 0;
        EXPECT_EQ(read_back(slots_and_entry(name, "NAME~1  TXT")), name.substr(0, zero_at)) << zero_at;
    }
}

TEST(LongNameSlots, RunsThatDoNotMatchAreIgnored) {
    const std::u16string name = u"A rather long name for three slots";
    struct Case {
        const char* what;
        void (*spoil)(std::vector<std::vector<uint8_t>>&);
    };
    const Case cases[] = {
        {"checksum of one slot", [](auto& e) { e[1][13] ^= 1; }},
        {"entry renamed after", [](auto& e) { e.back()[0] = 'X'; }},
        {"no last-piece mark", [](auto& e) { e[0][0] &= 0x1F; }},
        {"a piece missing", [](auto& e) { e.erase(e.begin() + 1); }},
        {"a piece deleted", [](auto& e) { e[1][0] = 0xE5; }},
        {"sequence beyond 20", [](auto& e) { e[0][0] = 0x40 | 21; }},
        {"entry deleted", [](auto& e) { e.back()[0] = 0xE5; }},
        {"a label after", [](auto& e) { e.back()[11] = 0x08; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = slots_and_entry(name, "ARATHE~1   ");
        c.spoil(entries);
        EXPECT_EQ(read_back(entries), u"");
    }
    // a broken run before a good one leaves the good one whole
    auto entries = slots_and_entry(u"first broken", "FIRSTB~1   ");
    entries.pop_back();
    for (const auto& e : slots_and_entry(name, "ARATHE~1   ")) entries.push_back(e);
    EXPECT_EQ(read_back(entries), name);
}

// A run belongs to the entry whose 8.3 name has its checksum, and to no
// other: every sum a slot could carry, for names of every byte.
TEST(LongNameSlots, ARunMatchesOnlyTheChecksumOfItsEntrysName) {
    std::vector<std::string> names = {"NAME~1  TXT", "A          ", std::string(11, '\xFF'), std::string(11, '\x01')};
    uint32_t seed = 12345;
    for (int n = 0; n < 20; ++n) {
        std::string name(11, ' ');
        for (char& c : name) {
            seed = seed * 1103515245u + 12345u;
            c = char(0x20 + (seed >> 16) % 0xE0);
        }
        if (uint8_t(name[0]) == 0xE5) name[0] = 'X';  // a deleted entry takes no name
        names.push_back(name);
    }
    for (const std::string& name : names) {
        auto entries = slots_and_entry(u"Long name", name.c_str());
        const uint8_t right = lfn_checksum(reinterpret_cast<const uint8_t*>(name.data()));
        ASSERT_EQ(entries.size(), 2u);
        ASSERT_EQ(entries[0][13], right);
        for (int sum = 0; sum < 256; ++sum) {
            entries[0][13] = uint8_t(sum);
            EXPECT_EQ(read_back(entries).empty(), sum != right) << name << " sum " << sum;
        }
    }
}

TEST(LongNameText, CharactersBeyondTheAtariSetTravelAsEscapes) {
    const std::u16string name = u"\u00C4rger \u65E5 \U0001F600 a/b:c";
    char text[lfn_text_max + 1];
    const size_t n = lfn_text_from_units(name.data(), name.size(), text, sizeof text);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(uint8_t(text[0]), 0x8E);  // the Atari's own capital A umlaut
    // kept as they stand: the listing decides what a host can be shown
    EXPECT_EQ(std::string(text + n - 5), "a/b:c");
    char16_t back[300];
    const size_t m = lfn_units_from_text(text, n, back, 300);
    EXPECT_EQ(std::u16string(back, m), name);
    // a name that does not fit says so
    EXPECT_EQ(lfn_text_from_units(name.data(), name.size(), text, 5), 0u);
}

TEST(LongNameText, CaseBitsOfAnEntryWithoutLongName) {
    struct Case {
        const char* name11;
        uint8_t flags;
        const char* shown;
    };
    const Case cases[] = {
        {"README  TXT", 0x00, "README.TXT"}, {"README  TXT", 0x08, "readme.TXT"},
        {"README  TXT", 0x10, "README.txt"}, {"README  TXT", 0x18, "readme.txt"},
        {"NOEXT      ", 0x08, "noext"},      {"A1_B    C_D", 0x18, "a1_b.c_d"},
    };
    for (const Case& c : cases) {
        uint8_t e[32] = {};
        std::memcpy(e, c.name11, 11);
        e[12] = c.flags;
        char out[13];
        lfn_short_display(e, out);
        EXPECT_STREQ(out, c.shown);
    }
}

namespace {

// Put entries into consecutive slots of the floppy from `sector`, `slot` on.
void put_run(Floppy& f, uint32_t sector, uint32_t slot, const std::vector<std::vector<uint8_t>>& entries,
             uint32_t cluster) {
    for (const auto& e : entries) {
        std::memcpy(f.entry(sector, slot), e.data(), 32);
        if (++slot == 16) {
            slot = 0;
            ++sector;
        }
    }
    uint8_t* entry = f.entry(slot == 0 ? sector - 1 : sector, slot == 0 ? 15 : slot - 1);
    st_le16(entry + 26, uint16_t(cluster));
    f.fat(cluster, 0xFFF);
}

// The first cluster of the entry that `path` finds in the root, or 0.
uint32_t found_cluster(Volume* v, const char* name) {
    uint8_t sector[512];
    DirCursor cur{};
    cur.buffer = sector;
    if (dir_open(v, "", &cur) != fat_ok) return 0;
    DirEntry e;
    return dir_find(v, &cur, name, &e) ? dir_entry_cluster(v, e.bytes) : 0;
}

}  // namespace

TEST(LongNameLookup, EntriesAreFoundByEitherNameInAnyCase) {
    ImageGuard guard;
    Floppy f;
    // deleted slots between the runs: a free one would end the folder
    for (uint32_t i = 0; i < 32; ++i) f.entry(Floppy::root_at, i)[0] = 0xE5;
    // one run inside the first sector, one that straddles into the second,
    // and an orphan run before a plain entry
    put_run(f, Floppy::root_at, 0, slots_and_entry(u"Quarterly report 2025.txt", "QUARTE~1TXT"), 2);
    put_run(f, Floppy::root_at, 14, slots_and_entry(u"Quarterly report 2024.txt", "QUARTE~2TXT"), 3);
    auto orphan = slots_and_entry(u"Nobody's name", "NOBODY~1   ");
    orphan.back() = slots_and_entry(u"x", "PLAIN   TXT").back();
    put_run(f, Floppy::root_at + 1, 2, orphan, 4);
    Volume v = f.hold();
    struct Case {
        const char* name;
        uint32_t cluster;
    };
    const Case cases[] = {
        {"Quarterly report 2025.txt", 2}, {"QUARTERLY REPORT 2025.TXT", 2}, {"quarte~1.txt", 2},
        {"Quarterly report 2024.txt", 3}, {"QUARTE~2.TXT", 3},              {"PLAIN.TXT", 4},
        {"Nobody's name", 0},             {"Quarterly report 2026.txt", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(found_cluster(&v, c.name), c.cluster) << c.name;
}

namespace {

// The run of entries that stands before and at the entry of the handle, read
// from the held image: its first byte of each slot, the entry's name last.
std::string long_name_of(Volume* v, const char* path) {
    uint8_t sector[512];
    DirCursor cur{};
    cur.buffer = sector;
    if (dir_open(v, "", &cur) != fat_ok) return "?";
    LongNameRun run;
    lfn_run_reset(&run);
    DirEntry e;
    while (dir_next(v, &cur, &e) == fat_ok) {
        const uint16_t n = lfn_run_step(&run, cur.buffer + (cur.entry - 1) * 32);
        char shown[13];
        lfn_short_display(e.bytes, shown);
        if (dir_is_item(e.bytes) && std::strcmp(shown, path) == 0) return std::string(run.units, run.units + n);
    }
    return "?";
}

}  // namespace

TEST(LongNameWrite, TwentySlotsAndTheirEntryCrossSectorsInOrder) {
    ImageGuard guard;
    Floppy f;
    // 14 entries in use: the run starts two slots before the first sector's end
    for (uint32_t i = 0; i < 14; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%02u     TXT", i);
        f.put(Floppy::root_at, i, name, 0, 0);
    }
    Volume v = f.hold();
    const std::string longest(255, 'n');
    uint8_t buf[512];
    FileHandle fh;
    ASSERT_EQ(file_create(&v, "NNNNNN~1", EntryKind::file, buf, &fh, 0, longest.c_str()), fat_ok);
    // 20 slots from slot 14 of the first sector on, the entry in the third sector
    EXPECT_EQ(fh.dir_sector, Floppy::root_at + 2);
    EXPECT_EQ(fh.dir_slot, 2);
    const uint8_t* first_slot = test_image.buffer + Floppy::root_at * 512 + 14 * 32;
    EXPECT_EQ(first_slot[0], 0x40 | 20);
    EXPECT_EQ(long_name_of(&v, "NNNNNN~1"), longest);
    // found by its long name in any case, and by its 8.3 name
    for (const std::string& name : {std::string("NNNNNN~1"), std::string(255, 'N')}) {
        FileHandle found;
        EXPECT_EQ(file_lookup(&v, name.c_str(), buf, &found), fat_ok);
        EXPECT_EQ(found.dir_sector, fh.dir_sector);
    }
    // a name no long name can hold gets none
    ASSERT_EQ(file_create(&v, "A_B", EntryKind::file, buf, &fh, 0, "a*b"), fat_ok);
    EXPECT_EQ(long_name_of(&v, "A_B"), "");
}

TEST(LongNameWrite, ARunThatDoesNotFitTheFixedRootIsRefusedUntouched) {
    ImageGuard guard;
    Floppy f;
    // 108 of 112 root slots in use, the rest free: room for an 8.3 name only
    for (uint32_t i = 0; i < 108; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%03u    TXT", i);
        f.put(Floppy::root_at + i / 16, i % 16, name, 0, 0);
    }
    Volume v = f.hold();
    const Bytes before = image_bytes();
    uint8_t buf[512];
    FileHandle fh;
    EXPECT_EQ(file_create(&v, "ALONGN~1.TXT", EntryKind::file, buf, &fh, 0, "A long name of four slots, five with its entry.txt"),
              fat_root_full);
    EXPECT_EQ(image_bytes(), before);
    EXPECT_EQ(file_create(&v, "SHORT.TXT", EntryKind::file, buf, &fh, 0, "short.txt"), fat_ok);
}
