# Fonts, styles, pixels and text measurement. The server tests are quick
# and self-contained, so they also run in the sanitizer pass.
ravel_test(test_text
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_text.cpp
  LIBS bramble_render ravelmon_app ravel_harness
  LABELS unit x
  X_CASES "TextX.*:TextPseudoColor.*")
