# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (`make package` does both). Its Depends:
# line is computed from the binary by dpkg-shlibdeps, so it names exactly
# the libraries the program links (libX11, the C and C++ run time).
set(CPACK_PACKAGE_NAME ravelmon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ravelmon developers")
set(CPACK_PACKAGE_CONTACT "ravelmon developers <ravelmon@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live X11 monitor of the kernel's slab allocator")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's font, -misc-fixed-medium-r-normal--13-*, comes with the
# standard X fonts; without it the program falls back to "fixed".
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xfonts-base")
# The summary above is the synopsis line; CPack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"ravelmon reads /proc/slabinfo every two quiet seconds, ranks the slab
caches by the memory they hold and shows the largest in one window: a
graph of the total and of the largest cache, a list of the top caches
with bars, and buttons to refresh, stop, show example data and run a
self-test. Every sample is also printed to standard output as a ranked
table. Plain Xlib, no toolkit; optional CSV logging of memory figures
and a PNG screenshot of the own window.")

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
