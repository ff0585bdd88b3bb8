# SPDX-License-Identifier: MIT
# The shape core alone: no X server, and no libX11 to link.
add_executable(bench_shape_core bench_shape_core.cpp)
target_link_libraries(bench_shape_core PRIVATE bramble_shape_core benchmark::benchmark)
