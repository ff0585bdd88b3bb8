# SPDX-License-Identifier: MIT
# Reading, ranking and reporting slab tables; the live-file ratio against a
# bare read().
ravel_bench(bench_slab SOURCES bench_slab.cpp LIBS ravelmon_app)
