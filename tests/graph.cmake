# The graph widget: its model and view arithmetic without a server; its
# drawing on Xvfb, themed and unthemed.
ravel_test(test_graph
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_graph.cpp
  LIBS bramble_widgets bramble_framework
  LABELS unit)
# Not a test: writes PNGs of the graph and the list for looking at.
add_executable(graph_gallery ${CMAKE_CURRENT_SOURCE_DIR}/graph_gallery.cpp)
target_link_libraries(graph_gallery PRIVATE bramble_widgets bramble_framework ravelmon_app ravel_harness)
# Pixels of the drawn graph on a private Xvfb, per theme.
ravel_test(test_graph_x
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_graph_x.cpp
  LIBS bramble_widgets bramble_framework ravelmon_app ravel_harness
  LABELS x)
