# Widgets: logic without a server where it allows, drawing on a private
# Xvfb with the real "fixed" font, in the main window's styles (from the
# application). The framework supplies the theme catalogue the tests
# select in-process; the widgets themselves never link it.
set(widget_test_libs bramble_widgets bramble_framework ravelmon_app ravel_harness)
ravel_test(test_label
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_label.cpp
  LIBS ${widget_test_libs}
  LABELS unit x
  X_CASES "*LabelDraw.*")
ravel_test(test_button
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_button.cpp
  LIBS ${widget_test_libs}
  LABELS unit x
  X_CASES "*ButtonDraw.*")
ravel_test(test_entry
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_entry.cpp
  LIBS ${widget_test_libs}
  LABELS unit x
  X_CASES "*EntryDraw.*")
ravel_test(test_widget
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_widget.cpp
  LIBS ${widget_test_libs}
  LABELS unit x
  X_CASES "*WidgetDraw.*")
# Not a test: saves a PNG of every widget kind, plain and themed.
add_executable(widget_gallery ${CMAKE_CURRENT_SOURCE_DIR}/widget_gallery.cpp)
target_link_libraries(widget_gallery PRIVATE ${widget_test_libs})
