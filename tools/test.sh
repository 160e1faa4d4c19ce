#!/usr/bin/env bash
# The README's test command, complete on a fresh Debian 12 machine: installs what is missing
# (quick when everything is there), builds everything and runs every test (core, window
# offscreen and on Xvfb, gate emulator, feed on D-Bus).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
# Warnings in our code are errors here, as in CI.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVORA_WERROR=ON -DZELVORA_TESTS=ON \
  -DZELVORA_BENCH=ON
cmake --build build -j2
cd build && ctest --output-on-failure -j2 --timeout 300
