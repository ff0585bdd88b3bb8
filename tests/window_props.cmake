# What the window tells window managers and desktops (class, UTF-8 title,
# owner, size hints), read back from the real binary's window.
# The icon is compared with the bitmaps the build installs.
find_package(PNG REQUIRED)
ravel_test(test_window_props_x SOURCES test_window_props_x.cpp LIBS ravel_harness PNG::PNG LABELS x program)
target_compile_definitions(test_window_props_x PRIVATE
  RAVELMON_ICON_DIR="${PROJECT_BINARY_DIR}/packaging/icons")
add_dependencies(test_window_props_x ravelmon_icons)
