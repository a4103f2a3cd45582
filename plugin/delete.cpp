// (being written)
#include "plugin/delete.h"
#include "plugin/host_records.h"
int32_t delete_files(const char*, const char*) { return host_not_supported; }
