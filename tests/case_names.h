// Readable names for the cases of a parameterised test, so that a run lists
// (and `ctest -R` finds) "Cases/FloppyMount.ComputesTheLayout/3_root_17_rounds_to_16"
// rather than the bytes of the case.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace fixtures {

// A name generator for INSTANTIATE_TEST_SUITE_P: the case's index and the
// text of one of its fields, letters and digits kept, the rest as '_'.
template <class Case>
auto case_name(const char* Case::*field) {
    return [field](const ::testing::TestParamInfo<Case>& info) {
        std::string name = std::to_string(info.index);
        const char* text = info.param.*field;
        if (text && *text) name += '_';
        for (const char* p = text; p && *p && name.size() < 48; ++p) {
            const char c = *p;
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            name += keep ? c : '_';
        }
        return name;
    };
}

}  // namespace fixtures
