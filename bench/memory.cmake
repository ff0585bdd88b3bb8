# SPDX-License-Identifier: MIT
# Private memory over 6,000 timed samples of the live file, themed;
# starts its own Xvfb.
ravel_bench(bench_memory
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_memory.cpp ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_window.cpp
  LIBS ravelmon_app)
