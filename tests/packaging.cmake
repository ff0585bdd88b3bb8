# The installed documentation and desktop files: the man page renders
# without a warning, the AppStream metainfo and the desktop entry
# validate, the desktop entry names the window class, and the tmpfiles
# snippet gives the group read access.
# The man page is checked as the build writes it, with the version in.
add_test(NAME packaging.man
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging_check.sh man ${PROJECT_BINARY_DIR}/packaging)
add_test(NAME packaging.metainfo
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging_check.sh metainfo ${PROJECT_BINARY_DIR}/packaging)
foreach(check desktop tmpfiles)
  add_test(NAME packaging.${check}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging_check.sh ${check} ${PROJECT_SOURCE_DIR}/packaging)
endforeach()
set_tests_properties(packaging.man packaging.metainfo packaging.desktop packaging.tmpfiles
                     PROPERTIES LABELS packaging SKIP_RETURN_CODE 77)
