// Runs the host-level suite against one built plug-in library:
//   host_tests --plugin PATH [--scratch DIR] [gtest options]
// or with TARNWICK_PLUGIN set. A library that does not load fails the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    harness_fix_time_zone();
    harness_empty_scratch_per_test();
    std::string plugin, scratch;
    if (const char* env = std::getenv("TARNWICK_PLUGIN")) plugin = env;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) plugin = argv[++i];
        else if (std::strcmp(argv[i], "--scratch") == 0 && i + 1 < argc) scratch = argv[++i];
        else {
            std::fprintf(stderr, "host_tests: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // listing the cases needs no library
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (plugin.empty()) {
        std::fprintf(stderr, "host_tests: no library given (--plugin PATH or TARNWICK_PLUGIN)\n");
        return 2;
    }
    std::string error;
    if (!harness_load(plugin, scratch, &error)) {
        std::fprintf(stderr, "host_tests: %s\n", error.c_str());
        return 1;
    }
    std::printf("host_tests: library %s\n", plugin.c_str());
    return RUN_ALL_TESTS();
}
