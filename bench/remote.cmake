# SPDX-License-Identifier: MIT
# The themed hover repaint through a relay that adds 25 ms each way
# between the program and its own Xvfb.
ravel_bench(bench_remote
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_remote.cpp ${CMAKE_CURRENT_SOURCE_DIR}/latency_relay.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_window.cpp
  LIBS ravelmon_app)
find_package(Threads REQUIRED)
target_link_libraries(bench_remote PRIVATE Threads::Threads)
