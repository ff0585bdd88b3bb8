# The installed documentation and desktop files: the man page renders
# without a warning, the desktop entry validates and names the window
# class, and the tmpfiles snippet gives the group read access.
foreach(check man desktop tmpfiles)
  add_test(NAME packaging.${check}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging_check.sh ${check} ${PROJECT_SOURCE_DIR}/packaging)
  set_tests_properties(packaging.${check} PROPERTIES LABELS packaging SKIP_RETURN_CODE 77)
endforeach()
