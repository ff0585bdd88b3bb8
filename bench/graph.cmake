# SPDX-License-Identifier: MIT
# Full graph draws on a private Xvfb: 120 points x 2 line series and the
# 48 demonstration candles, plain and themed, hovered and not.
ravel_bench(bench_graph
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_graph.cpp
  LIBS bramble_widgets bramble_framework ravelmon_app)
