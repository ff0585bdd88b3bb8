# SPDX-License-Identifier: MIT
# PNG writer against the fwrite floor and PIL, and the window capture
# against a bare XGetImage; starts its own Xvfb.
ravel_bench(bench_png SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_png.cpp LIBS bramble_framework)
