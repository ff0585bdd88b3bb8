# SPDX-License-Identifier: MIT
# Text measurement, pixel lookup and fit_text; starts its own Xvfb.
ravel_bench(bench_text
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_text.cpp
  LIBS bramble_render ravelmon_app)
