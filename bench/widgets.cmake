# SPDX-License-Identifier: MIT
# One draw of each widget kind, plain and themed; starts its own Xvfb.
ravel_bench(bench_widgets
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_widgets.cpp
  LIBS bramble_widgets bramble_framework ravelmon_app)
