// SPDX-License-Identifier: MIT
// The ranked table report on standard output.
#pragma once

#include "app/slabinfo.h"

// Sorts `table` in place (largest first), prints the header, the shown
// rows with their bars and the total line, and flushes stdout.
void print_slab_table(SlabEntry* table, int count, int max_rows, int min_kb);

// The same ranking without the printing, for a sample whose table is not
// shown: the window's rows need the table in that order.
void rank_slab_table(SlabEntry* table, int count);

// The rule of both the report and the window's list: an entry is shown
// when its size in KiB, taken as a signed 32-bit value, is at least
// min_kb.
bool shown_in_report(const SlabEntry& entry, int min_kb);
