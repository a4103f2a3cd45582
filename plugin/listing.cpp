// (being written)
#include "plugin/listing.h"
#include "plugin/archive.h"
#include "plugin/host_records.h"
ArchiveHandle* open_archive(OpenArchiveData* record) { record->open_result = host_bad_archive; return nullptr; }
int32_t read_header(ArchiveHandle*, HeaderData*) { return host_end_archive; }
int32_t close_archive(ArchiveHandle*) { return 0; }
int32_t can_handle_file(const char*) { return 0; }
