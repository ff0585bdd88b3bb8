# CSV event log, PNG writer, screenshot and sampler thread.
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)

# In-process tests of the PNG writer, checked against libpng and zlib.
ravel_test(test_png SOURCES test_png.cpp
  LIBS bramble_framework PNG::PNG ZLIB::ZLIB
  LABELS unit)

ravel_test(test_csv_log SOURCES test_csv_log.cpp
  LIBS bramble_framework
  LABELS unit threads)

ravel_test(test_sampler SOURCES test_sampler.cpp
  LIBS bramble_framework
  LABELS unit threads)

# The real binary on Xvfb, and the capture against our own windows.
ravel_test(test_logging_x SOURCES test_logging_x.cpp
  LIBS bramble_framework ravel_harness PNG::PNG
  LABELS x program)
