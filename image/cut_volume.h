// An in-memory image whose one volume reaches past the end of the file: cut
// short with head -c, or stored without its last, empty tracks (MSA files of
// the tracks in use, .st dumps that stop where the data does). The first
// kind lacks sectors its volume uses and is read but never written; the
// second lacks only free space and is changed as any floppy is.
#pragma once
#include <cstdint>

struct Image;
struct Volume;

// What lies past the end of the file when a volume reaches there.
enum CutRule : uint8_t {
    // an Atari floppy's volume: one that lacks only free space stays
    // writable (its tracks are stored as they were)
    cut_if_used,
    // any other volume: read, never written
    cut_always,
};
// Measure the volume just mounted on the image's memory, `stated_sectors`
// long in the image's 512-byte sectors: store that length and how many of
// those sectors the file holds; when it holds fewer, mark the memory cut
// (refusing every write) by `rule`: always, or when the part it lacks holds
// the boot area, a FAT, the root folder or any cluster the FAT names as in
// use.
void cut_volume_measure(Image& image, Volume* vol, uint64_t stated_sectors, CutRule rule);
