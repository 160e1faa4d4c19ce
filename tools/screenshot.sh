#!/usr/bin/env bash
# Renders data/screenshots/main-window.png, the screenshot the metainfo names: the real window
# on Xvfb after a few runs through the emulated gate port (as /dev/ttyUSB0), with a competitor list. Needs a
# build with the tests (the gate-port emulator) and python3; run it again when the window's
# look changes, and commit the picture.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
out="$repo/data/screenshots/main-window.png"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/config" "$tmp/state" "$tmp/Zelvora"
printf '[Settings]\nAutoArm=1\nAutoSave=0\n[Diagnostics]\nSimulate=0\n' >"$tmp/config/zelvora.ini"
printf '*** Open ***\nAnna Berg\nLuis Ortega\nMia Hartmann\nTomas Novak\nEmma Lindqvist\n' \
  >"$tmp/Zelvora/open.txt"

xvfb-run -a -s "-screen 0 1280x800x24" env HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" \
  XDG_STATE_HOME="$tmp/state" LC_ALL=C.UTF-8 DBUS_SESSION_BUS_ADDRESS= \
  TMP="$tmp" BUILD="$build" OUT="$out" bash -c '
  export ZELVORA_EMU_DEVICE=/dev/ttyUSB0 ZELVORA_EMU_SOCKET="$TMP/emu.sock"
  LD_PRELOAD="$BUILD/libzelvora_gate_emu.so" "$BUILD/zelvora" --data-folder \
    --port=/dev/ttyUSB0 &
  pid=$!
  python3 - "$TMP/emu.sock" <<"PY"
import socket, sys, time
path = sys.argv[1]
for _ in range(200):
    try:
        s = socket.socket(socket.AF_UNIX); s.connect(path); break
    except OSError:
        time.sleep(0.1)
f = s.makefile("rw")
def call(line):
    f.write(line + "\n"); f.flush(); return f.readline().split()
def lines():
    return dict(kv.split("=") for kv in call("get")[1:])
def wait(pred):
    for _ in range(600):
        if pred(lines()): return
        time.sleep(0.05)
    sys.exit("the course did not answer")
dsr = cts = 0
for ms in (1412, 1297, 1533, 1368):
    wait(lambda l: l["dtr"] == "1")          # armed
    now = int(call("at 0 dsr=%d" % dsr)[1])  # the clock, read by a change that changes nothing
    dsr ^= 1; cts ^= 1
    call("at %d dsr=%d" % (now + 50_000_000, dsr))
    call("at %d cts=%d" % (now + 50_000_000 + ms * 1_000_000, cts))
    wait(lambda l: l["dtr"] == "0")          # recorded
time.sleep(1.5)                              # re-armed, repainted
PY
  import -window "Zelvora v.0.12" "$OUT"
  kill "$pid"; wait "$pid" || true
'
echo "wrote $out"
