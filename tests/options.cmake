# Common options, theme catalogue and style metrics.
ravel_test(test_theme
  SOURCES test_theme.cpp
  LIBS bramble_framework
  LABELS unit)
ravel_test(test_options_parse
  SOURCES test_options_parse.cpp
  LIBS bramble_framework
  LABELS unit)
