# The Debian package (cpack -G DEB in the build folder): what the install rules put under /usr,
# its dependencies worked out by dpkg-shlibdeps. tools/check-package.sh builds and checks it.
set(ZELVORA_MAINTAINER
    "The Zelvora maintainers <maintainers@users.noreply.c-seed-fe9015ec.example>"
    CACHE STRING "The Debian package's maintainer contact")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZELVORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELVORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "timing for runs through a two-gate course")
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Zelvora times runs through a two-gate course: swoop lanes, sprints, speed
traps. Two light gates a known distance apart are wired to the DSR (entry)
and CTS (exit) lines of a serial port; the entry gate starts a millisecond
stopwatch and the exit gate stops it. Each run becomes a record with its
time, speed, competitor, penalties and remark, shown in very large type,
listed and ranked on a scoreboard, journaled as it happens and written to a
history file at close.
.
The package holds the timing program, zelvora-node, which times the course
with no window or display (a service on a small computer at the course), and
ZelvoraMonitor, an audience screen that follows the results published on the
session bus.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZELVORA_WEB_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The replay camera's elements are loaded by name at run time, so dpkg-shlibdeps cannot see
# them: videotestsrc, videoconvert and the app elements (base), v4l2src, jpegenc, splitmuxsink
# and Matroska (good), jpegparse (bad). CPack adds the libraries' dependencies to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad")
# The window takes the Wayland platform where the session offers it (else X11 through XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
