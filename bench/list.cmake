# SPDX-License-Identifier: MIT
# Report-view list draws on a private Xvfb: 11 rows in view out of 11,
# 100 and 10000.
ravel_bench(bench_list
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_list.cpp
  LIBS bramble_widgets bramble_framework ravelmon_app)
