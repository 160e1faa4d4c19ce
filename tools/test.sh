#!/usr/bin/env bash
# Builds everything and runs every test (core, window offscreen, gate emulator, feed on D-Bus).
set -euo pipefail
cd "$(dirname "$0")/.."
# Warnings in our code are errors here, as in CI.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVORA_WERROR=ON
cmake --build build -j2
cd build && ctest --output-on-failure -j2 --timeout 300
