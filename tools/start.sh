#!/usr/bin/env bash
# The README's start command: installs what building and running need when it is missing (quick
# when everything is there; the tests' packages are left to tools/test.sh), builds
# Zelvora and starts it in its data folder ~/Zelvora (competitor lists, history files), made on
# first use. Until the user chooses a gate port (--port=DEVICE here, or a device stored from
# the "Hardware" group of the Settings page) it runs on the simulated port: no serial device is
# opened that the user did not name.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bash "$repo/tools/install-deps.sh" run
# The programs alone: the tests' set-up (GoogleTest among it) is not looked for. tools/test.sh
# turns them on again in the same build folder, which rebuilds none of the programs.
cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVORA_TESTS=OFF \
  -DZELVORA_BENCH=OFF >/dev/null
cmake --build "$repo/build" --target zelvora ZelvoraMonitor -j2
# --data-folder: the program makes ~/Zelvora its working folder, as its menu entry does.
exec "$repo/build/zelvora" --data-folder --default-port=simulated "$@"
