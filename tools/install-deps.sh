#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run, test and package Zelvora (the package
# check: desktop-file-validate, appstreamcli, lintian, xwininfo; rsvg-convert renders the icons),
# and the de_DE locale that a test of the number texts needs. Quick when everything is there
# already: nothing is fetched unless a package is missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev googletest
  dbus dbus-daemon libglib2.0-bin
  fonts-liberation xvfb xauth
  clang-format clang-tidy
  # tools/sanitize.sh: ASan, UBSan and libFuzzer, and readable reports.
  clang libclang-rt-14-dev llvm-14
  locales
  python3 poppler-utils
  desktop-file-utils appstream lintian librsvg2-bin x11-utils
  libcanberra-dev sound-theme-freedesktop libsystemd-dev
  # The broker link, and a real broker for its tests (openssl makes their certificates).
  libmosquitto-dev mosquitto openssl
  # The live results server and the QR code of its address; a real browser for its pages' test.
  qt6-httpserver-dev qt6-websockets-dev libqrencode-dev chromium
)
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
  "${SUDO[@]}" apt-get update
  "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# locale -a names it "de_DE.utf8".
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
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
