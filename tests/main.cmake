# The program as a whole on a real X server: start-up, timed samples, the
# no-access path, closing, and how Expose is answered in each render mode.
ravel_test(test_main_x SOURCES test_main_x.cpp LIBS ravel_harness LABELS x program)
ravel_test(test_render_mode SOURCES test_render_mode.cpp LIBS bramble_render ravel_harness LABELS unit x
  X_CASES "RetainedFrameTest.*")
# How the process ends while the sampler thread is busy (a close at the
# screenshot, a lost X server); also run in the ThreadSanitizer build.
ravel_test(test_ending_x SOURCES test_ending_x.cpp LIBS ravel_harness LABELS x program threads)
# The themed main window at every size the options allow; in-process, so
# the AddressSanitizer run repaints it at every width too.
ravel_test(test_window_sizes_x SOURCES test_window_sizes_x.cpp LIBS ravelmon_app ravel_harness LABELS x)
# The themed window on a 30-bit screen against the same at depth 24.
ravel_test(test_depths_x SOURCES test_depths_x.cpp LIBS ravelmon_app ravel_harness LABELS x)
