# The fuzz targets' seed corpora, replayed by a plain main (no libFuzzer)
# in every test build; the fuzzing itself is `make fuzz`.
foreach(target slabinfo options)
  add_executable(fuzz_${target}_replay fuzz/fuzz_${target}.cpp fuzz/replay_main.cpp)
  target_link_libraries(fuzz_${target}_replay PRIVATE ravelmon_app)
  add_test(NAME fuzz_${target}_corpus
           COMMAND fuzz_${target}_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(fuzz_${target}_corpus PROPERTIES LABELS unit)
endforeach()
