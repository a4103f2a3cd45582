// What the volume layer needs from the medium below it. Sectors are counted
// and transferred in units of this size, whatever a volume's logical
// sector size is.
#pragma once
#include <cstdint>

constexpr uint32_t sector_bytes = 512;
