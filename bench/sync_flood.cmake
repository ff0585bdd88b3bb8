# SPDX-License-Identifier: MIT
# The real program's private memory under a million sync messages from
# another client, and the answers they cost; starts its own Xvfb.
ravel_bench(bench_sync_flood SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_sync_flood.cpp)
target_compile_definitions(bench_sync_flood PRIVATE RAVELMON_BINARY="$<TARGET_FILE:ravelmon>")
add_dependencies(bench_sync_flood ravelmon)
