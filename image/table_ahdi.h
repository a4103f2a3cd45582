// The Atari root sector (AHDI): four primary entries at 0x1C6, ICD's eight
// further entries at 0x156, and extended (XGM) chains.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/table_chain.h"

// True when one of the four primary entries exists and has a known
// identifier (GEM, BGM, F32 or XGM).
bool ahdi_recognise(const uint8_t* root);
// The partitions the root sector names, in drive order: the primaries, ICD's
// entries, then each XGM chain; the chains are read from the held disk.
std::vector<Partition> ahdi_read(const SectorDevice& disk, const uint8_t* root, uint64_t disk_sectors);
