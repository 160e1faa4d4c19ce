#!/usr/bin/env bash
# Builds the core library and its tests for arm64 (where long double is not the x87 format, so
# the record's arithmetic runs in software) and runs them under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64 >/dev/null ||
  [ ! -d /usr/src/googletest/googletest ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
    g++-aarch64-linux-gnu qemu-user googletest cmake ninja-build
fi
build=build-arm64
cmake -S tools/arm64 -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/arm64/toolchain.cmake" >/dev/null
cmake --build "$build" -j2
cd "$build" && ctest --output-on-failure -j2 --timeout 300
