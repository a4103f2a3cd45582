// Packing and unpacking FAT time stamps.
#include "fat/time_stamp.h"

// Converts by shifts alone; packing masks nothing, so a field out of range would spill into its
// neighbours.
uint32_t stamp_pack(const StampFields& f) {
    // 59 seconds is stored as 29 and unpacks as 58.
    return uint32_t(f.second / 2) | (uint32_t(f.minute) << 5) | (uint32_t(f.hour) << 11) | (uint32_t(f.day) << 16) |
           (uint32_t(f.month) << 21) | (uint32_t(f.year - 1980) << 25);
}

bool stamp_unpack(uint32_t stamp, StampFields* f) {
    const uint16_t time_word = uint16_t(stamp);
    const uint16_t date_word = uint16_t(stamp >> 16);
    f->second = (time_word & 0x1F) * 2;
    f->minute = (time_word >> 5) & 0x3F;
    f->hour = time_word >> 11;
    f->day = date_word & 0x1F;
    f->month = (date_word >> 5) & 0x0F;
    f->year = (date_word >> 9) + 1980;
    // Four bits can also hold months 0 and 13 to 15.
    return f->day != 0 && f->month >= 1 && f->month <= 12;
}
