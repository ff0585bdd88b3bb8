# SPDX-License-Identifier: MIT
# One full repaint of the main window against its floor, and the pointer
# motion burst; starts its own Xvfb. The Xlib calls the toolkit draws with
# are wrapped so that one repaint's requests can be recorded and replayed.
ravel_bench(bench_repaint
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_repaint.cpp ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_window.cpp
  LIBS ravelmon_app)
foreach(call XGetImage XPutImage XGetGeometry XSetForeground XSetFont XChangeGC XClearArea
             XFillRectangle XDrawRectangle XDrawLine XDrawLines XFillArc XDrawArc XDrawString XCopyArea)
  target_link_options(bench_repaint PRIVATE -Wl,--wrap=${call})
endforeach()
