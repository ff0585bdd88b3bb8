# What the window tells window managers and desktops (class, UTF-8 title,
# owner, size hints), read back from the real binary's window.
ravel_test(test_window_props_x SOURCES test_window_props_x.cpp LIBS ravel_harness LABELS x program)
