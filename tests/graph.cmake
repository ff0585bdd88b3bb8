# The graph widget: its model and view arithmetic without a server; its
# drawing on Xvfb, themed and unthemed.
ravel_test(test_graph
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_graph.cpp
  LIBS bramble_widgets bramble_framework
  LABELS unit)
