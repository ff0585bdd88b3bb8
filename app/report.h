// The ranked table report on standard output.
#pragma once

#include "app/slabinfo.h"

// Sorts `table` in place (largest first), prints the header, the shown
// rows with their bars and the total line, and flushes stdout.
void print_slab_table(SlabEntry* table, int count, int max_rows, int min_kb);
