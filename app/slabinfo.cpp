#include "app/slabinfo.h"
#include <cstdlib>
// Placeholder: the reader is being written.
int read_slabinfo(SlabEntry**, const char*) { return -1; }
void make_mock_slab_table(SlabEntry** out, int* count) { *out = nullptr; *count = 0; }
void free_slab_table(SlabEntry* table) { std::free(table); }
int compare_slab_bytes(const void*, const void*) { return 0; }
