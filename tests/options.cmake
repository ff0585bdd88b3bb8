# Common options, theme catalogue and style metrics.
ravel_test(test_theme
  SOURCES test_theme.cpp
  LIBS bramble_framework
  LABELS unit)
ravel_test(test_options_parse
  SOURCES test_options_parse.cpp
  LIBS bramble_framework
  LABELS unit)
# The help text is a golden file, shared with the command-line test.
target_compile_definitions(test_options_parse PRIVATE RAVELMON_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
ravel_test(test_options_cli
  SOURCES test_options_cli.cpp
  LIBS ravel_harness
  LABELS program)
ravel_test(test_theme_x
  SOURCES test_theme_x.cpp
  LIBS ravel_harness
  LABELS x program)
