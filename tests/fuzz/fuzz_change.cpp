// Fuzz target: an image of any kind through deleting its listed items and
// adding a small host tree, then listing and extracting what is left.
#include "tests/fuzz/fuzz_harness.h"

// One input: see fuzz_harness.h for its selector byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_change(data, size);
    return 0;
}
