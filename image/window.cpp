// One partition's window onto the disk: sector numbers stay the disk's, and
// a run that leaves the window is refused.
#include "image/window.h"

namespace {

Window* window_of(void* context) { return static_cast<Window*>(context); }

// True when a run lies inside the window.
bool window_holds(const Window* w, uint32_t first, uint32_t count) {
    if (count == 0) return true;
    const uint64_t end = uint64_t(w->start) + w->size;
    return first >= w->start && first < end && uint64_t(first) + count - 1 < end;
}

DiskResult window_read(void* context, uint8_t* dst, uint32_t sector, uint32_t count) {
    const Window* w = window_of(context);
    if (!window_holds(w, sector, count)) return disk_refused;
    return disk_read(w->lower, dst, sector, count);
}

DiskResult window_write(void* context, const uint8_t* src, uint32_t sector, uint32_t count, WriteKind kind) {
    const Window* w = window_of(context);
    if (w->cut || !window_holds(w, sector, count)) return disk_refused;
    return disk_write(w->lower, src, sector, count, kind);
}

DiskResult window_flush(void* context) { return disk_flush(window_of(context)->lower); }
void window_discard(void* context) { disk_discard(window_of(context)->lower); }
void window_forget(void* context, uint32_t sector, uint32_t count) {
    disk_forget(window_of(context)->lower, sector, count);
}
DiskResult window_sync(void* context) { return disk_sync(window_of(context)->lower); }

}  // namespace

SectorDevice window_device(Window* window) {
    const bool holds = disk_holds_writes(window->lower);
    return SectorDevice{window, window_read, window_write, holds ? window_flush : nullptr,
                        holds ? window_discard : nullptr, holds ? window_forget : nullptr, window_sync};
}

bool window_is_cut(const SectorDevice& device) {
    return device.read == window_read && device.context && window_of(device.context)->cut;
}
