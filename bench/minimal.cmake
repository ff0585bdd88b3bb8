# The minimal Xlib client whose resident memory is the floor of the
# summary's memory figure.
add_executable(minimal_client ${CMAKE_CURRENT_SOURCE_DIR}/minimal_client.cpp)
target_link_libraries(minimal_client PRIVATE X11::X11)
