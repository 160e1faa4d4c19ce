#!/usr/bin/env bash
# CI: builds the Debian package from the build folder of tools/test.sh and checks it: exactly
# the files meant (the three programs in /usr/bin, menu entries, metainfo, icons, manual pages;
# nothing of the tests or benchmarks), desktop-file-validate, appstreamcli validate (no
# network), lintian, every program answering --version as installed, and each menu entry
# starting its program (on Xvfb; the timing program in ~/Zelvora). With --install (CI
# runs as root) the package is installed with apt-get, as a user would; otherwise the programs
# run from the unpacked package. A configure without tests and benchmarks shows that the
# package needs no GoogleTest.
set -euo pipefail
cd "$(dirname "$0")/.."
install=0
if [ "${1:-}" = "--install" ]; then install=1; fi
build=build
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || fail "no configured build in $build (run tools/test.sh first)"

# Without the tests and benchmarks, GoogleTest is not even looked for.
cmake -S . -B "$tmp/no-tests" -G Ninja -DZELVORA_TESTS=OFF -DZELVORA_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$tmp/no-tests.log" ||
  { cat "$tmp/no-tests.log"; fail "the build without tests wants GoogleTest"; }

rm -f "$build"/zelvora_*.deb
cmake --build "$build" --target zelvora zelvora-node ZelvoraMonitor zelvora_install_data
(cd "$build" && cpack -G DEB >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack failed"; }
debs=("$build"/zelvora_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one zelvora_*.deb in $build"
deb="${debs[0]}"
echo "check-package: $deb"

# The files, exactly (directories aside).
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort \
  >"$tmp/files"
sort >"$tmp/expected" <<'LIST'
usr/bin/ZelvoraMonitor
usr/bin/zelvora
usr/bin/zelvora-node
usr/lib/udev/rules.d/99-zelvora-ftdi-latency.rules
usr/share/applications/org.zelvora.Zelvora.desktop
usr/share/applications/org.zelvora.ZelvoraMonitor.desktop
usr/share/doc/zelvora/changelog.gz
usr/share/doc/zelvora/copyright
usr/share/icons/hicolor/128x128/apps/org.zelvora.Zelvora.png
usr/share/icons/hicolor/128x128/apps/org.zelvora.ZelvoraMonitor.png
usr/share/icons/hicolor/256x256/apps/org.zelvora.Zelvora.png
usr/share/icons/hicolor/256x256/apps/org.zelvora.ZelvoraMonitor.png
usr/share/icons/hicolor/48x48/apps/org.zelvora.Zelvora.png
usr/share/icons/hicolor/48x48/apps/org.zelvora.ZelvoraMonitor.png
usr/share/icons/hicolor/64x64/apps/org.zelvora.Zelvora.png
usr/share/icons/hicolor/64x64/apps/org.zelvora.ZelvoraMonitor.png
usr/share/icons/hicolor/scalable/apps/org.zelvora.Zelvora.svg
usr/share/icons/hicolor/scalable/apps/org.zelvora.ZelvoraMonitor.svg
usr/share/man/man1/ZelvoraMonitor.1.gz
usr/share/man/man1/zelvora.1.gz
usr/share/man/man1/zelvora-node.1.gz
usr/share/metainfo/org.zelvora.Zelvora.metainfo.xml
usr/share/zelvora/profiles/best-time.profile
usr/share/zelvora/profiles/percent-of-best.profile
usr/share/zelvora/profiles/rank-points.profile
usr/share/zelvora/profiles/sum-of-times.profile
LIST
diff -u "$tmp/expected" "$tmp/files" || fail "the package's files differ from the list above"

# Dependencies worked out from the binaries; none on the test framework.
depends="$(dpkg-deb --field "$deb" Depends)"
case "$depends" in *libqt6widgets6*) ;; *) fail "Depends lacks the Qt libraries: $depends" ;; esac
case "$depends" in *libqt6httpserver6*) ;; *) fail "Depends lacks the HTTP server: $depends" ;; esac
case "$depends" in *libqrencode4*) ;; *) fail "Depends lacks libqrencode: $depends" ;; esac
case "$depends" in *libsqlite3-0*) ;; *) fail "Depends lacks SQLite (the event file): $depends" ;; esac
# The replay's GStreamer: the library (found from the binaries) and the plugin packages whose
# elements it loads by name (named in cmake/Package.cmake).
for package in libgstreamer1.0-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
  gstreamer1.0-plugins-bad; do
  case ", $depends," in *", $package"[\ ,]*) ;; *) fail "Depends lacks $package: $depends" ;; esac
done
case "$depends" in *gtest* | *gmock* | *googletest*) fail "Depends names GoogleTest" ;; esac
[ -n "$(dpkg-deb --field "$deb" Maintainer)" ] || fail "no maintainer"

dpkg-deb -x "$deb" "$tmp/root"
share="$tmp/root/usr/share"
desktop-file-validate "$share"/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/org.zelvora.Zelvora.metainfo.xml" ||
  fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$share/metainfo/org.zelvora.Zelvora.metainfo.xml" ||
  fail "the metainfo has no release $version"
zcat "$share/doc/zelvora/changelog.gz" | head -1 | grep -q "^zelvora ($version)" ||
  fail "the changelog's newest entry is not $version"
# Every program and icon an entry names is in the package.
for entry in "$share"/applications/*.desktop; do
  for program in $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry"); do
    [ -x "$tmp/root/usr/bin/$program" ] || fail "$entry starts $program, not in /usr/bin"
  done
  icon="$(sed -n 's/^Icon=//p' "$entry")"
  [ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$entry: no icon $icon"
done

# lintian: every error fails, and so does a warning about the menu entries, the metainfo or
# the manual pages; the rest (information, hardening notes) is shown.
lintian --fail-on none --display-level '>=info' "$deb" >"$tmp/lintian" 2>"$tmp/lintian.err" ||
  { cat "$tmp/lintian.err"; fail "lintian did not run"; }
cat "$tmp/lintian"
if grep -E '^E: |^W: [^ ]+ (desktop-|appstream-|.*manpage|.*manual-page)' "$tmp/lintian"; then
  fail "lintian"
fi

if [ "$install" -eq 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "--install needs root"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "./$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get install"; }
  bindir=/usr/bin
else
  bindir="$tmp/root/usr/bin"
fi
# No display: the answer comes before any window.
for program in zelvora zelvora-node ZelvoraMonitor; do
  answer="$(env -u DISPLAY -u WAYLAND_DISPLAY "$bindir/$program" --version)"
  [ "$answer" = "$program $version" ] || fail "$bindir/$program --version: '$answer'"
  echo "check-package: $bindir/$program --version: $answer"
done

# Each menu entry starts its program, as the menu would (its Exec line, no display of its own but
# Xvfb, a fresh home): its window appears; the timing program works in ~/Zelvora, made on first
# use, and a close by SIGTERM (as at logout) leaves its history file there.
home="$tmp/home"
mkdir -p "$home"
cat >"$tmp/entries.sh" <<'SCRIPT'
set -euo pipefail
bindir="$1" share="$2"
started() {  # entry, window title: starts the entry's program and waits for its window
  local exec
  exec="$(sed -n '/^\[Desktop Entry\]/,/^\[/s/^Exec=//p' "$share/applications/$1")"
  if [ "$bindir" != /usr/bin ]; then exec="$bindir/$exec"; fi
  $exec >>"$HOME/log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    if xwininfo -root -tree | grep -qF "\"$2\""; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$HOME/log" >&2
  echo "check-package: $1 showed no window \"$2\"" >&2
  exit 1
}
stopped() {
  kill -TERM "$pid"
  wait "$pid"
}
started org.zelvora.Zelvora.desktop "Zelvora v.$VERSION"
stopped
started org.zelvora.ZelvoraMonitor.desktop "Zelvora Monitor"
kill -TERM "$pid"
wait "$pid" || true  # the monitor ends by the signal's default
SCRIPT
env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" \
  XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" VERSION="$version" \
  xvfb-run -a bash "$tmp/entries.sh" "$bindir" "$share" || fail "a menu entry"
histories=("$home"/Zelvora/*.history)
[ -f "${histories[0]}" ] || fail "the timing program's entry left no history file in ~/Zelvora"
echo "check-package: both menu entries start their programs; ~/Zelvora holds ${histories[0]##*/}"
echo "check-package: ok"
