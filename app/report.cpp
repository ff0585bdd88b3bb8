#include "app/report.h"
// Placeholder: the report is being written.
void print_slab_table(SlabEntry*, int, int, int) {}
