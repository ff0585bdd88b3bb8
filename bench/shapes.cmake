# SPDX-License-Identifier: MIT
ravel_bench(bench_shapes
  SOURCES bench_shapes.cpp
  LIBS bramble_render)
