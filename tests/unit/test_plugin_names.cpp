// Names the host hands in find their entries without regard to case, by the
// Atari character set's pairs of letters, and take the exact one of two.
#include "plugin_fixtures.h"

#include <cstring>

#include "fat/atari_charset.h"
#include "platform/platform.h"

using fx::TempDir;

namespace {

// The Atari's small letters whose capitals the set has, with them.
const uint8_t pairs[][2] = {
    {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x85, 0xB6}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99},
    {0xA4, 0xA5}, {0xB0, 0xB7}, {0xB1, 0xB8}, {0xB3, 0xB2}, {0xB4, 0xB5}, {0xC0, 0xC1}, {0xE5, 0xE4}, {0xED, 0xE8},
};

// The 11 name bytes "<letter>I<n>" with the extension TXT.
std::string name11(uint8_t letter, size_t n) {
    std::string s(11, ' ');
    s[0] = char(letter);
    s[1] = 'I';
    s[2] = "0123456789ABCDEF"[n];
    s.replace(8, 3, "TXT");
    return s;
}

// The same as the host types it: "<letter>i<n>.txt", in UTF-8.
std::string typed(uint8_t letter, size_t n) {
    return pf_utf16_to_utf8(std::u16string(1, char16_t(atari_to_unicode(letter)))) + "i" + "0123456789ABCDEF"[n] +
           ".txt";
}

}  // namespace

// For each pair: the capital alone is found by the small letter; where both
// are there, the small letter finds its own entry and leaves the capital.
TEST(Names, EachLetterPairMatchesEitherCaseAndTheExactOneWins) {
    TempDir dir;
    const std::string image = dir / "pairs.st";
    fx::make_floppy(image);
    fx::write_text(dir / "data", "x");
    // mtools writes placeholders (C0.TXT as "C0      TXT"), which get the letters
    std::vector<std::pair<std::string, std::string>> renames;
    auto placeholder = [&](const std::string& stem, const std::string& to) {
        fx::mcopy_in(image, dir / "data", "/" + stem + ".TXT");
        std::string from = stem;
        from.resize(8, ' ');
        renames.push_back({from + "TXT", to});
    };
    for (size_t i = 0; i < std::size(pairs); ++i) {
        placeholder(fixtures::numbered("C", i), name11(pairs[i][1], i));
        if (i % 2) placeholder(fixtures::numbered("S", i), name11(pairs[i][0], i));
    }
    auto bytes = fx::read_file(image);
    for (const auto& [from, to] : renames) {
        bool patched = false;
        for (size_t at = 7 * 512; at < 14 * 512 && !patched; at += 32)
            if (std::memcmp(bytes.data() + at, from.data(), 11) == 0) {
                std::memcpy(bytes.data() + at, to.data(), 11);
                patched = true;
            }
        ASSERT_TRUE(patched) << from;
    }
    fx::write_file(image, bytes);

    for (size_t i = 0; i < std::size(pairs); ++i) ASSERT_EQ(fx::remove(image, {typed(pairs[i][0], i)}), host_ok) << i;
    std::vector<std::string> left, want;
    for (const fx::Item& item : fx::list_image(image)) left.push_back(item.path);
    for (size_t i = 1; i < std::size(pairs); i += 2)
        want.push_back(pf_utf16_to_utf8(std::u16string(1, char16_t(atari_to_unicode(pairs[i][1])))) + "I" +
                       "0123456789ABCDEF"[i] + ".TXT");
    EXPECT_EQ(left, want) << "the capitals stay where the small letter had an entry of its own";

    // and the capital, typed in small letters, goes now
    for (size_t i = 1; i < std::size(pairs); i += 2) ASSERT_EQ(fx::remove(image, {typed(pairs[i][0], i)}), host_ok) << i;
    EXPECT_TRUE(fx::list_image(image).empty());
    EXPECT_EQ(fx::fsck_findings(image), "");
}
