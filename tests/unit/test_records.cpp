// The host records: sizes and offsets are checked at compile time in
// host_records.h; here the capability word and its bits.
#include <gtest/gtest.h>
#include "plugin/host_records.h"

TEST(HostRecords, CapabilityWordHasExactlyTheAdvertisedBits) {
    EXPECT_EQ(packer_caps, 223);
    EXPECT_EQ(packer_caps & 32, 0);
    EXPECT_EQ(packer_caps & ~0xFF, 0);
}
