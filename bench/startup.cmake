# SPDX-License-Identifier: MIT
# Exec to the end of the first frame, themed and unthemed, beside a
# minimal Xlib client, over a relay with 25 ms each way and locally, with
# the replies each waited for. Starts its own Xvfb and the programs.
ravel_bench(bench_startup
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_startup.cpp ${CMAKE_CURRENT_SOURCE_DIR}/latency_relay.cpp)
find_package(Threads REQUIRED)
target_link_libraries(bench_startup PRIVATE Threads::Threads)
target_compile_definitions(bench_startup PRIVATE RAVELMON_BINARY="$<TARGET_FILE:ravelmon>"
                                                 MINIMAL_CLIENT_BINARY="$<TARGET_FILE:minimal_client>")
add_dependencies(bench_startup ravelmon minimal_client)
