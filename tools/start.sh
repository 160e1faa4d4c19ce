#!/usr/bin/env bash
# Builds Zelvora and starts it on the gate port; without serial hardware, on the simulated port.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target zelvora ZelvoraMonitor -j2
if [ $# -gt 0 ]; then exec ./build/zelvora "$@"; fi
# A port that answers its line settings is real hardware; otherwise simulate.
if stty -F /dev/ttyS0 >/dev/null 2>&1; then exec ./build/zelvora; fi
exec ./build/zelvora --port=simulated
