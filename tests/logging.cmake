# CSV event log, PNG writer, screenshot and sampler thread.
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)

# ravel_test passes LABELS through gtest_discover_tests, which splits a
# list of labels into separate words, so a second label is lost. This
# sets the whole list on every discovered test of `target` when ctest
# loads the tests.
function(logging_set_labels target)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${script}" "
set(tests_file \"${CMAKE_CURRENT_BINARY_DIR}/${target}[1]_tests.cmake\")
if(EXISTS \"\${tests_file}\")
  file(STRINGS \"\${tests_file}\" added REGEX \"^add_test\\\\(\")
  foreach(line IN LISTS added)
    if(line MATCHES \"^add_test\\\\(\\\\[=\\\\[([^]]*)\\\\]=\\\\]\")
      set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES LABELS \"${ARGN}\")
    endif()
  endforeach()
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# In-process tests of the PNG writer, checked against libpng and zlib.
ravel_test(test_png SOURCES test_png.cpp
  LIBS bramble_framework PNG::PNG ZLIB::ZLIB
  LABELS unit)

ravel_test(test_csv_log SOURCES test_csv_log.cpp
  LIBS bramble_framework
  LABELS unit threads)
logging_set_labels(test_csv_log unit threads)

ravel_test(test_sampler SOURCES test_sampler.cpp
  LIBS bramble_framework
  LABELS unit threads)
logging_set_labels(test_sampler unit threads)

# The real binary on Xvfb, and the capture against our own windows.
ravel_test(test_logging_x SOURCES test_logging_x.cpp
  LIBS bramble_framework ravel_harness PNG::PNG
  LABELS x)
