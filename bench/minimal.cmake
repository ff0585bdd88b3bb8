# SPDX-License-Identifier: MIT
# The floors of the summary's watching figures: a minimal Xlib client
# (resident memory) and a bare reader of /proc/slabinfo every 2 s (CPU).
add_executable(minimal_client ${CMAKE_CURRENT_SOURCE_DIR}/minimal_client.cpp)
target_link_libraries(minimal_client PRIVATE X11::X11)
add_executable(bare_reader ${CMAKE_CURRENT_SOURCE_DIR}/bare_reader.cpp)
