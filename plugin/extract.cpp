// (being written)
#include "plugin/extract.h"
#include "plugin/host_records.h"
int32_t process_file(ArchiveHandle*, int32_t, const char*, const char*) { return host_bad_data; }
