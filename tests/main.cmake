# The program as a whole on a real X server: start-up, timed samples, the
# no-access path, closing, and how Expose is answered in each render mode.
ravel_test(test_main_x SOURCES test_main_x.cpp LIBS ravel_harness LABELS x)
ravel_test(test_render_mode SOURCES test_render_mode.cpp LIBS bramble_render ravel_harness LABELS unit x)
