#!/usr/bin/env bash
# clang-tidy over the programs' own sources (src/ and monitor/) with the checks of .clang-tidy,
# every finding an error. Reads the compile commands of a configured and built tree (build/, or
# the folder given), since some sources include files the build generates. TIDY_JOBS files are
# checked at a time (2).
# The path-sensitive analyzer (clang-analyzer-*) runs on the Qt-free libraries, where the rules
# live (the core, the event, the gate port); it costs two to five times the other checks a file,
# and on the Qt code its reports were noise. Every other check runs everywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
command -v clang-tidy >/dev/null || {
  echo "tidy: clang-tidy is missing (bash tools/install-deps.sh ci)" >&2
  exit 1
}
[ -f "$build/compile_commands.json" ] || {
  echo "tidy: no $build/compile_commands.json: configure and build first (bash tools/test.sh)" >&2
  exit 1
}
command -v git >/dev/null || { echo "tidy: git is needed to list the sources" >&2; exit 1; }
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'monitor/*.cpp')
[ "${#files[@]}" -gt 0 ] || { echo "tidy: no sources found" >&2; exit 1; }
# Headers of this tree only: not those the build generates under build/src/ (D-Bus proxies).
root_re="$(printf '%s' "$PWD" | sed 's/[][\\.^$*+?(){}|]/\\&/g')"
analyzed=() plain=()
for f in "${files[@]}"; do
  case "$f" in
    src/core/* | src/event/* | src/gate/*) analyzed+=("$f") ;;
    *) plain+=("$f") ;;
  esac
done
start=$SECONDS
# xargs ends non-zero when any clang-tidy did; each prints its own findings. The count of
# warnings it suppressed, one line a file, is left out.
tidy() {
  [ "$#" -gt 1 ] || return 0
  local -a extra=()
  [ -z "$1" ] || extra=("$1")
  shift
  printf '%s\0' "$@" |
    xargs -0 -n 1 -P "${TIDY_JOBS:-2}" clang-tidy -p "$build" --quiet "${extra[@]}" \
      --header-filter="^$root_re/(src|monitor)/" 2>&1 |
    grep -v -E '^[0-9]+ warnings? generated\.$'
  return "${PIPESTATUS[1]}"
}
set +e
tidy "" "${analyzed[@]}"
status=$?
tidy "--checks=-clang-analyzer-*" "${plain[@]}"
status=$((status | $?))
set -e
if [ "$status" -ne 0 ]; then
  echo "tidy: findings above (${#files[@]} files, $((SECONDS - start)) s)" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files clean in $((SECONDS - start)) s"
