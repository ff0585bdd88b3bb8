# SPDX-License-Identifier: MIT
# The bytes the real program sends over its X connection for a repaint,
# each kind of event and a timed sample, through a relay that counts them;
# and a sweep of pointer moves over a 20 Mbit/s link with 25 ms each way.
# Starts its own Xvfb and the program.
ravel_bench(bench_wire
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_wire.cpp ${CMAKE_CURRENT_SOURCE_DIR}/latency_relay.cpp
  LIBS X11::Xtst)
find_package(Threads REQUIRED)
target_link_libraries(bench_wire PRIVATE Threads::Threads)
target_compile_definitions(bench_wire PRIVATE RAVELMON_BINARY="$<TARGET_FILE:ravelmon>")
add_dependencies(bench_wire ravelmon)
