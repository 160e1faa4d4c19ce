#!/usr/bin/env bash
# Installs the Debian 12 packages Zelvora needs, in three tiers, each adding to the one before:
#   run   building and running the programs (the start command);
#   test  the tests: GoogleTest, a private session bus, Xvfb, a broker, a browser, PDF tools,
#         and the de_DE locale that a test of the number texts needs (the test command);
#   ci    what only CI needs: the package check, the format check, the sanitizers.
# Quick when everything is there already: nothing is fetched unless a package is missing. No
# system service is left enabled or running: the tests start a broker of their own.
set -euo pipefail
tier="${1:-run}"

RUN=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-liberation
  # Edge sounds, the watcher's real-time priority, the broker link, the live results server
  # and the QR code of its address.
  libcanberra-dev sound-theme-freedesktop libsystemd-dev
  libmosquitto-dev
  qt6-httpserver-dev qt6-websockets-dev libqrencode-dev
  # The event file.
  libsqlite3-dev
  # The camera's rolling buffer and its clips: GStreamer's core and app/video libraries, and at
  # run time the elements used by name (videoconvert, jpegenc, splitmuxsink, matroskamux and
  # matroskademux, v4l2src, jpegparse).
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
)
TEST=(
  libgtest-dev libgmock-dev googletest
  # dbus-run-session and a session bus; not the system bus's service of package "dbus".
  dbus-daemon
  xvfb xauth
  locales python3 poppler-utils
  # A real broker (its service is switched off below) and openssl for its certificates.
  mosquitto openssl
  chromium
  # gst-launch-1.0 and gst-inspect-1.0, to look at the ring's files and clips by hand.
  gstreamer1.0-tools
)
CI=(
  git clang-format clang-tidy
  # tools/sanitize.sh: ASan, UBSan and libFuzzer, and readable reports.
  clang libclang-rt-14-dev llvm-14
  # tools/check-package.sh, and rsvg-convert for tools/render-icons.sh.
  desktop-file-utils appstream lintian librsvg2-bin x11-utils
)
case "$tier" in
  run) PACKAGES=("${RUN[@]}") ;;
  test) PACKAGES=("${RUN[@]}" "${TEST[@]}") ;;
  ci) PACKAGES=("${RUN[@]}" "${TEST[@]}" "${CI[@]}") ;;
  *)
    echo "usage: install-deps.sh [run|test|ci]" >&2
    exit 2
    ;;
esac
LOCALE=de_DE.UTF-8

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: not root and no sudo; install as root: ${PACKAGES[*]}" >&2
    exit 1
  fi
  SUDO=(sudo)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' installed$'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  "${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

# The broker's package starts a system-wide broker and enables it at boot; the tests start
# their own, so it is stopped and disabled (also when it was installed before).
if [ "$tier" != run ] && [ -e /lib/systemd/system/mosquitto.service ]; then
  if [ -d /run/systemd/system ]; then
    "${SUDO[@]}" systemctl disable --now mosquitto.service >/dev/null 2>&1 || true
  else
    "${SUDO[@]}" deb-systemd-helper disable mosquitto.service >/dev/null 2>&1 || true
    "${SUDO[@]}" invoke-rc.d mosquitto stop >/dev/null 2>&1 || true
  fi
  "${SUDO[@]}" update-rc.d mosquitto disable >/dev/null 2>&1 || true
fi

# locale -a names it "de_DE.utf8".
if [ "$tier" != run ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "install-deps: generating the $LOCALE locale"
  # Enabled in locale.gen, so that a later run of locale-gen keeps it.
  if ! grep -qx "$LOCALE UTF-8" /etc/locale.gen 2>/dev/null; then
    if grep -qx "# *$LOCALE UTF-8" /etc/locale.gen 2>/dev/null; then
      "${SUDO[@]}" sed -i "s/^# *$LOCALE UTF-8\$/$LOCALE UTF-8/" /etc/locale.gen
    else
      echo "$LOCALE UTF-8" | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  fi
  "${SUDO[@]}" locale-gen
fi
