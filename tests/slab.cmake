# The slab table reader and the table report.
ravel_test(test_slabinfo SOURCES test_slabinfo.cpp LIBS ravelmon_app ravel_harness Threads::Threads LABELS unit)
ravel_test(test_report SOURCES test_report.cpp LIBS ravelmon_app LABELS unit)
