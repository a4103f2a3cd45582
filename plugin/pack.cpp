// (being written)
#include "plugin/pack.h"
#include "plugin/host_records.h"
int32_t pack_files(const char*, const char*, const char*, const char*, const char*, int32_t) { return host_not_supported; }
