# Rounded shapes, drawing primitives and the X error trap.
ravel_test(test_shapes
  SOURCES test_shapes.cpp
  LIBS bramble_render
  LABELS unit)
# Xvfb in-process; quick, and it runs error traps from two threads.
ravel_test(test_shapes_x
  SOURCES test_shapes_x.cpp
  LIBS bramble_render ravel_harness Threads::Threads
  LABELS x threads)
