# The program end to end on Xvfb: real input, exact standard output, the
# window's pixels.
ravel_test(test_app_x SOURCES test_app_x.cpp LIBS ravel_harness LABELS x program)
# The main window in-process: queued pointer motion.
ravel_test(test_main_window_x SOURCES test_main_window_x.cpp LIBS ravelmon_app ravel_harness LABELS x)
# Whole repaints of the main window, pixel for pixel, against drawing
# every shaded shape by reading back, blending and putting its whole sprite.
ravel_test(test_repaint_pixels_x SOURCES test_repaint_pixels_x.cpp LIBS ravelmon_app ravel_harness LABELS x)
