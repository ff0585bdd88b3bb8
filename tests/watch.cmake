# The live-watch controller's state, texts and standard output, without X.
ravel_test(test_watch SOURCES test_watch.cpp LIBS ravelmon_core LABELS unit)
