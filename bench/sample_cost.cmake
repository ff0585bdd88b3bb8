# SPDX-License-Identifier: MIT
# One timed sample of the live file, part by part, themed; starts its own
# Xvfb.
ravel_bench(bench_sample_cost
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_sample_cost.cpp ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_window.cpp
  LIBS ravelmon_app)
