// Short names: host names to 11-byte 8.3 names with the ~1 marker, and the
// 11 bytes back to display text.
#include <gtest/gtest.h>

#include "tests/case_names.h"

#include <cstring>
#include <string>

#include "fat/short_name.h"

namespace {

struct FromLongCase {
    const char* long_name;
    const char* name;  // the 11 bytes, '.' standing for a blank here
    const char* display;
    int32_t result;
};

const FromLongCase from_long_cases[] = {
    {"readme.txt", "README..TXT", "README.TXT", 1},
    {"ReadMe.Txt", "README..TXT", "README.TXT", 1},
    {"verylongname.txt", "VERYLO~1TXT", "VERYLO~1.TXT", 1},
    {"verylongname", "VERYLO~1...", "VERYLO~1", 1},
    {"file.html", "FILE~1..HTM", "FILE~1.HTM", 1},
    {"my.file.txt", "MY_FIL~1TXT", "MY_FIL~1.TXT", 1},
    {".profile", "PROFIL~1...", "PROFIL~1", 1},
    {"a+b", "A_B~1......", "A_B~1", 1},
    {"a b.d", "A_B~1...D..", "A_B~1.D", 1},
    // names arrive in Atari bytes: its letters are name characters, kept as
    // they are (TOS upper-cases a to z only); 0x7F stands for a character
    // the Atari set lacks
    {"\x82t\x82.txt", "\x82T\x82.....TXT", "\x82T\x82.TXT", 1},
    {"\x9A" "berschrift.txt", "\x9A" "BERSC~1TXT", "\x9A" "BERSC~1.TXT", 1},
    {"\x7F.txt", "_~1.....TXT", "_~1.TXT", 1},
    {"x", "X..........", "X", 1},
    {"abcdefgh.html", "ABCDEF~1HTM", "ABCDEF~1.HTM", 1},
    {"abcdefgh.txt", "ABCDEFGHTXT", "ABCDEFGH.TXT", 1},
    {"a[1];b=c", "A_1__B~1...", "A_1__B~1", 1},
    {"tab\there", "TAB_HE~1...", "TAB_HE~1", 1},
    {"\x7F\x7F", "__~1.......", "__~1", 1},
    {"...", "...........", "", 0},
    {"\x80\xBF", "\x80\xBF.........", "\x80\xBF", 1},
    {".txt", "TXT~1......", "TXT~1", 1},
    {"noext.", "NOEXT......", "NOEXT", 1},
};

// The 11 bytes of a case, with its dots turned into blanks.
std::string blanks(const char* dotted) {
    std::string s(dotted);
    for (char& c : s)
        if (c == '.') c = ' ';
    return s;
}

class FromLong : public ::testing::TestWithParam<FromLongCase> {};

TEST_P(FromLong, ShortensMarksAndDisplays) {
    const FromLongCase& c = GetParam();
    ShortName sn{};
    sn.long_name = c.long_name;
    EXPECT_EQ(short_name_from_long(&sn), c.result);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sn.name), 11), blanks(c.name));
    char shown[13];
    short_name_to_display(shown, sn.name);
    EXPECT_STREQ(shown, c.display);
}

INSTANTIATE_TEST_SUITE_P(Table, FromLong, ::testing::ValuesIn(from_long_cases),
                         fixtures::case_name(&FromLongCase::long_name));

TEST(FromLongEmpty, LeavesTheNameUntouched) {
    ShortName sn;
    std::memset(sn.name, 'Q', sizeof sn.name);
    sn.long_name = "";
    EXPECT_EQ(short_name_from_long(&sn), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sn.name), 11), std::string(11, 'Q'));
}

struct DisplayCase {
    const char* name;  // '.' standing for a blank
    const char* display;
};

const DisplayCase display_cases[] = {
    {"ABCDEFGHTXT", "ABCDEFGH.TXT"},
    {"ABCDEFGH...", "ABCDEFGH"},
    {"FOO........", "FOO"},
    {"AB.CD...TXT", "AB.CD.TXT"},
    {"A.B.C.D.E.F", "A.B.C.D.E.F"},
    {"ABCDEFG.T.X", "ABCDEFG.T.X"},
    {"...........", ""},
    {"..X........", ".X"},
    {"ABCDEFGH..X", "ABCDEFGH.X"},
};

class Display : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(Display, DropsBlanksAndPlacesTheDot) {
    const std::string name = blanks(GetParam().name);
    char shown[13];
    std::memset(shown, 'Z', sizeof shown);
    short_name_to_display(shown, reinterpret_cast<const uint8_t*>(name.data()));
    EXPECT_STREQ(shown, GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(Table, Display, ::testing::ValuesIn(display_cases),
                         fixtures::case_name(&DisplayCase::name));

}  // namespace
