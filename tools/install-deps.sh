#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Zelvora.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  qt6-base-dev qt6-base-dev-tools libgl-dev \
  libgtest-dev libgmock-dev googletest \
  dbus dbus-daemon libglib2.0-bin \
  fonts-liberation xvfb xauth \
  clang-format clang-tidy
