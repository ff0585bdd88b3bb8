# One full repaint of the main window against its floor, and the pointer
# motion burst; starts its own Xvfb. XGetImage and XPutImage are wrapped
# so that one repaint's pixel traffic can be recorded and replayed.
ravel_bench(bench_repaint
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_repaint.cpp
  LIBS ravelmon_app)
target_link_options(bench_repaint PRIVATE -Wl,--wrap=XGetImage -Wl,--wrap=XPutImage)
