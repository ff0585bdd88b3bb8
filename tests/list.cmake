# The list widget: geometry, selection and shortening without a server;
# drawing on Xvfb, themed and unthemed.
ravel_test(test_list
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_list.cpp
  LIBS bramble_widgets bramble_framework ravelmon_app
  LABELS unit)
# Pixels of the drawn list on a private Xvfb, per theme.
ravel_test(test_list_x
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_list_x.cpp
  LIBS bramble_widgets bramble_framework ravelmon_app ravel_harness
  LABELS x)
