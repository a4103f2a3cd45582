// The Atari ST character set against CP437 (Python's codec, an independent
// table), with which it agrees except in the bytes the Atari gave letters
// and signs of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fat/atari_charset.h"
#include "tests/fixtures.h"

namespace {

// The code point of each byte 0x80 to 0xFF in CP437, as Python decodes it.
std::map<int, uint32_t> cp437() {
    const std::string out = fixtures::run_out(
        "python3 -c \"import sys; [print(b, ord(bytes([b]).decode('cp437'))) for b in range(0x80, 0x100)]\"");
    std::map<int, uint32_t> table;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        const size_t space = line.find(' ');
        if (space != std::string::npos) table[std::stoi(line.substr(0, space))] = uint32_t(std::stoul(line.substr(space + 1)));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return table;
}

}  // namespace

TEST(AtariCharset, AgreesWithCp437SaveForTheAtarisOwnCharacters) {
    const std::map<int, uint32_t> pc = cp437();
    ASSERT_EQ(pc.size(), 128u) << "python3's cp437 codec is needed";
    // where the Atari differs: ß, the box-drawing block (accents, ligatures,
    // signs, Hebrew), and five of the mathematical signs
    const std::map<int, uint32_t> own = {
        {0x9E, 0x00DF}, {0xB0, 0x00E3}, {0xB1, 0x00F5}, {0xB2, 0x00D8}, {0xB3, 0x00F8}, {0xB4, 0x0153},
        {0xB5, 0x0152}, {0xB6, 0x00C0}, {0xB7, 0x00C3}, {0xB8, 0x00D5}, {0xB9, 0x00A8}, {0xBA, 0x00B4},
        {0xBB, 0x2020}, {0xBC, 0x00B6}, {0xBD, 0x00A9}, {0xBE, 0x00AE}, {0xBF, 0x2122}, {0xC0, 0x0133},
        {0xC1, 0x0132}, {0xDD, 0x00A7}, {0xDE, 0x2227}, {0xDF, 0x221E}, {0xE1, 0x03B2}, {0xEC, 0x222E},
        {0xEE, 0x2208}, {0xFE, 0x00B3}, {0xFF, 0x00AF},
    };
    for (int b = 0x80; b <= 0xFF; ++b) {
        SCOPED_TRACE(b);
        if (b >= 0xC2 && b <= 0xDC) {
            // the Hebrew letters, alef to tav, then the five final forms
            EXPECT_GE(atari_to_unicode(uint8_t(b)), 0x05D0u);
            EXPECT_LE(atari_to_unicode(uint8_t(b)), 0x05EAu);
            continue;
        }
        auto it = own.find(b);
        EXPECT_EQ(atari_to_unicode(uint8_t(b)), it != own.end() ? it->second : pc.at(b));
    }
}

TEST(AtariCharset, EveryCharacterGoesBothWays) {
    std::map<uint32_t, int> seen;
    for (int b = 0x20; b <= 0xFF; ++b) {
        const uint32_t u = atari_to_unicode(uint8_t(b));
        if (b == 0x7F) {
            EXPECT_EQ(u, 0u);
            continue;
        }
        EXPECT_TRUE(seen.emplace(u, b).second) << "two bytes for U+" << std::hex << u;
        EXPECT_EQ(atari_from_unicode(u), b) << std::hex << u;
    }
    for (uint32_t u : {0x00u, 0x1Fu, 0x7Fu, 0x80u, 0x9Fu, 0x00D7u, 0x20ACu, 0x4E00u, 0x1F600u})
        EXPECT_EQ(atari_from_unicode(u), -1) << std::hex << u;
    // the letters a German or French name needs are there
    for (uint32_t u : {0xE4u, 0xF6u, 0xFCu, 0xC4u, 0xD6u, 0xDCu, 0xDFu, 0xE9u, 0xE8u, 0xE0u, 0xE7u, 0xF1u})
        EXPECT_GE(atari_from_unicode(u), 0x80) << std::hex << u;
}

// Folding for lookups agrees with Unicode's capitals (Python's str.upper):
// a byte folds to the byte of its capital where the set has that capital,
// else to itself; capitals fold to themselves.
TEST(AtariCharset, FoldPairsEveryLetterWithItsCapitalInTheSet) {
    std::map<uint32_t, int> byte_of;
    std::string cps;
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (b == 0x7F) continue;
        byte_of[atari_to_unicode(uint8_t(b))] = b;
        cps += std::to_string(atari_to_unicode(uint8_t(b))) + ",";
    }
    const std::string out = fixtures::run_out("python3 -c \"import sys; [print(c, ord(chr(c).upper()) if len(chr(c).upper()) == 1 "
                                              "else c) for c in (" + cps + ")]\"");
    int pairs = 0, lines = 0;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            ++lines;
            const uint32_t cp = uint32_t(std::stoul(line.substr(0, space)));
            const uint32_t upper = uint32_t(std::stoul(line.substr(space + 1)));
            const int b = byte_of.at(cp);
            const auto capital = byte_of.find(upper);
            const int want = capital != byte_of.end() ? capital->second : b;
            SCOPED_TRACE(b);
            EXPECT_EQ(atari_fold(uint8_t(b)), want);
            EXPECT_EQ(atari_fold(uint8_t(want)), want);
            EXPECT_EQ(atari_fold_code_point(cp), atari_to_unicode(uint8_t(want)));
            if (want != b && b >= 0x80) ++pairs;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    ASSERT_EQ(lines, 223) << "python3 is needed";
    EXPECT_EQ(pairs, 16) << "ü é ä à å ç æ ö ñ ã õ ø œ ĳ σ φ";
    EXPECT_EQ(atari_fold_code_point(0x0416), 0x0416u) << "a letter the set lacks stays itself";
}
