// Fuzz target: an image of any kind through opening, the whole listing,
// extraction of every item and closing.
#include "tests/fuzz/fuzz_harness.h"

// One input: see fuzz_harness.h for its selector byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_list_extract(data, size);
    return 0;
}
