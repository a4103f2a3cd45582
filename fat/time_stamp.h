// FAT time stamps: a date word (high 16 bits: years since 1980, month, day)
// and a time word (low 16 bits: hours, minutes, seconds / 2) in one value.
#pragma once
#include <cstdint>

struct StampFields {
    int32_t year;    // 1980 to 2107
    int32_t month;   // 1 to 12
    int32_t day;     // 1 to 31
    int32_t hour;
    int32_t minute;
    int32_t second;  // even
};

// The stamp of 1 January 1980, 00:00:00: the earliest a FAT stamp can hold.
constexpr uint32_t stamp_1980 = (1u << 21) | (1u << 16);

// Pack the fields (the year from 1980 on) into a stamp.
uint32_t stamp_pack(const StampFields& fields);
// The fields of a stamp; false when its month or day names no date.
bool stamp_unpack(uint32_t stamp, StampFields* fields);
