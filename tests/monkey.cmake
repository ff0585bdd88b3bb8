# The monkey driver behind `make monkey`: random input at the real window
# (see tests/monkey/monkey.cpp). Not a CTest test: CI runs it for a minute
# in the sanitizer build.
add_executable(ravelmon_monkey monkey/monkey.cpp)
target_link_libraries(ravelmon_monkey PRIVATE ravel_harness)
add_dependencies(ravelmon_monkey ravelmon)
