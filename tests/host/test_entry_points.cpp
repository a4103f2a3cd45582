// The exports that need no image: the capability word, the two callback
// slots and the about box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "floppy_builder.h"
#include "harness.h"

namespace {

int32_t change_volume_calls = 0;

// A change-volume callback; a floppy image never has a next volume to ask for.
int32_t WCX_API change_volume_recorder(char*, int32_t) {
    ++change_volume_calls;
    return 1;
}

}  // namespace

TEST(EntryPoints, CapabilityWordIs223WhateverCameBefore) {
    std::string blank = scratch_path("blank.st");
    ASSERT_TRUE(floppy_save_raw(floppy_blank(), blank));
    std::string source = scratch_path("");
    ASSERT_TRUE(write_file(scratch_path("ONE.TXT"), pattern_bytes(100)));
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"nothing", [] {}},
        {"SetProcessDataProc with null", [] { api().SetProcessDataProc(nullptr, nullptr); }},
        {"SetProcessDataProc with a callback", [] { progress_record(); }},
        {"SetChangeVolProc", [] { api().SetChangeVolProc(reinterpret_cast<void*>(-1), change_volume_recorder); }},
        {"OpenArchive of a missing file",
         [] {
             Opened o = open_image(scratch_path("missing.st"));
             if (o.handle) api().CloseArchive(o.handle);
         }},
        {"a listing of a blank floppy", [&] { list_image(blank); }},
        {"CanYouHandleThisFile", [&] { api().CanYouHandleThisFile(text(blank).data()); }},
        {"PackFiles with an empty list", [&] { pack_files(blank, nullptr, source, {}); }},
        {"PackFiles of a file", [&] { pack_files(blank, nullptr, source, {"ONE.TXT"}); }},
        {"DeleteFiles of a name", [&] { delete_files(blank, {"ONE.TXT"}); }},
        {"ConfigurePacker (Linux only: elsewhere it waits for a click)",
         [] {
#if !defined(_WIN32)
             ::testing::internal::CaptureStderr();
             api().ConfigurePacker(nullptr, nullptr);
             ::testing::internal::GetCapturedStderr();
#endif
         }},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(api().GetPackerCaps(), 223) << "after " << step.what;
    }
    progress_off();
}

TEST(EntryPoints, CallbackSlotsAcceptAnyHandleAndNull) {
    void* handles[] = {nullptr, reinterpret_cast<void*>(-1), reinterpret_cast<void*>(1)};
    change_volume_calls = 0;
    progress_record();
    for (void* h : handles) {
        api().SetProcessDataProc(h, progress_recorder);
        api().SetProcessDataProc(h, nullptr);
        api().SetChangeVolProc(h, change_volume_recorder);
        api().SetChangeVolProc(h, nullptr);
    }
    // Setting a slot calls nothing.
    EXPECT_TRUE(g_progress_log.calls.empty());
    EXPECT_EQ(change_volume_calls, 0);
    EXPECT_EQ(api().GetPackerCaps(), 223);
}

// The about box's text as every build holds it: the formats with commas
// between them, and the version rather than a web address.
const char about_scope[] =
    "Gives access to Atari ST disk image formats\n.ST, .MSA, .DIM images and .AHD (hard disk sector dumps)";
const char about_credits[] = "Tarnwick " TARNWICK_VERSION " is written by the Tarnwick contributors.";

// The Windows box waits for a click, so the text is looked for in the library
// itself: one string, the scope, an empty line, the credits and nothing else.
TEST(EntryPoints, AboutTextInTheLibraryNamesTheFormatsAndTheVersion) {
    std::vector<uint8_t> library = read_file(plugin_path());
    const std::string whole = std::string(about_scope) + "\n\n" + about_credits;
    auto at = std::search(library.begin(), library.end(), whole.begin(), whole.end());
    ASSERT_NE(at, library.end()) << "no about text in " << plugin_path();
    ASSERT_LT(size_t(at - library.begin()) + whole.size(), library.size());
    EXPECT_EQ(at[ptrdiff_t(whole.size())], 0) << "the about text goes on after the credits";
    const std::string web = "http";
    const std::string box(at, at + ptrdiff_t(whole.size()));
    EXPECT_EQ(box.find(web), std::string::npos) << box;
}

#if !defined(_WIN32)
// On Linux the about box is written to standard error; under Wine the real
// message box would wait for a click, so the Windows builds do not call it here.
TEST(EntryPoints, AboutBoxOnLinuxShowsTitleScopeAndCredits) {
    ::testing::internal::CaptureStderr();
    api().ConfigurePacker(nullptr, nullptr);
    std::string out = ::testing::internal::GetCapturedStderr();
    const std::string title = "Tarnwick - Atari ST disk images plugin";
    const std::string scope = about_scope;
    ASSERT_EQ(out.compare(0, title.size(), title), 0) << out;
    size_t at = out.find(scope);
    ASSERT_NE(at, std::string::npos) << out;
    // An empty line, then a credits paragraph naming the contributors.
    std::string rest = out.substr(at + scope.size());
    ASSERT_EQ(rest.compare(0, 2, "\n\n"), 0) << out;
    EXPECT_EQ(rest.compare(2, std::string::npos, std::string(about_credits) + "\n"), 0) << out;
    // Exactly one box.
    EXPECT_EQ(out.find(title, 1), std::string::npos) << out;
}

namespace {
std::vector<std::string> boxes;
int record_box(const char* text, const char* caption, long flags) {
    boxes.push_back(std::string(caption) + "|" + text + "|" + std::to_string(flags));
    return 1;
}
}  // namespace

// Double Commander hands its message box over in ExtensionInitialize; the
// about box then goes through it, with the information icon and one button.
TEST(EntryPoints, AboutBoxGoesThroughTheMessageBoxDoubleCommanderHandsOver) {
    ASSERT_NE(api().ExtensionInitialize, nullptr) << "the Linux plug-in exports ExtensionInitialize";
    auto info = std::make_unique<ExtensionStartupInfo>();
    std::memset(info.get(), 0, sizeof *info);
    info->struct_size = sizeof *info;
    info->message_box = record_box;
    api().ExtensionInitialize(info.get());
    info.reset();  // the plug-in keeps the box, not the record
    boxes.clear();
    ::testing::internal::CaptureStderr();
    api().ConfigurePacker(nullptr, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Tarnwick - Atari ST disk images plugin|Gives access to Atari ST disk image formats", 0), 0u)
        << boxes[0];
    EXPECT_NE(boxes[0].find("Tarnwick contributors"), std::string::npos);
    EXPECT_EQ(boxes[0].substr(boxes[0].size() - 3), "|64");
    // a record too short to hold the box leaves the one handed over before
    ExtensionStartupInfo short_info{};
    short_info.struct_size = 8;
    api().ExtensionInitialize(&short_info);
    api().ConfigurePacker(nullptr, nullptr);
    EXPECT_EQ(boxes.size(), 2u);
    // a record without a box puts the about box back on standard error
    ExtensionStartupInfo none{};
    none.struct_size = sizeof none;
    api().ExtensionInitialize(&none);
}
#endif
