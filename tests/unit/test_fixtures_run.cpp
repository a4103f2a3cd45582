// The tests' way of starting the independent tools: what a command prints and
// its status come back whole, and a command that hangs ends the test as a
// failure instead of holding up the run (under Wine, where no process handle
// can be waited on, as natively).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "../fixtures.h"

TEST(FixturesRun, ACommandGivesItsOutputAndStatus) {
    struct Case {
        const char* command;
        int status;
        const char* out;
    };
    // quotes of both kinds, a pipe and a here-document pass through as a shell reads them
    const Case cases[] = {
        {"printf '%s\\n' \"it's\"; exit 3", 3, "it's\n"},
        {"echo one two | tr ' ' '\\n'", 0, "one\ntwo\n"},
        {"cat <<'END'\n$HOME 'x'\nEND", 0, "$HOME 'x'\n"},
        {"echo to-error >&2; true", 0, ""},
        {"cat", 0, ""},  // standard input holds nothing
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(fixtures::run(c.command, &out), c.status) << c.command;
        EXPECT_EQ(out, c.out) << c.command;
    }
}

TEST(FixturesRun, AHungCommandIsStoppedAndFailsTheTest) {
    // a sleep in the background as well: whatever the command started goes with
    // it (natively its output is read to the end, which comes only when every
    // process holding it has ended)
    const std::string command = "sleep 600 & sleep 600; echo never";
    int status = 0;
    std::string out;
    EXPECT_NONFATAL_FAILURE(status = fixtures::run_within(1, command, &out), "ran longer than 1 s and was stopped");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "");
}
