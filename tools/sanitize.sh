#!/usr/bin/env bash
# Builds with AddressSanitizer and UBSan (clang, in build-sanitize/), runs the core, event,
# journal, gate, web and broker tests under them, then runs each fuzz harness on its seed
# corpus for a bounded time.
# Any finding fails the step. FUZZ_SECONDS sets each harness's time (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds="${FUZZ_SECONDS:-30}"
# Unoptimised with line tables only: half the compile time of -O2 -g, and the reports still
# name file and line. Assertions stay on.
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" \
  -DZELVORA_SANITIZE=address,undefined -DZELVORA_FUZZ=ON -DZELVORA_BENCH=OFF
fuzzers=(profile competitors competitor_import journal feed_line outbox)
# gate_and_journal_tests collects every program under tests/gate and tests/journal, and
# web_tests those under tests/web.
cmake --build build-sanitize -j2 --target core_tests event_tests gate_and_journal_tests web_tests \
  broker_unit_tests mqtt_broker_tests "${fuzzers[@]/#/fuzz_}"

if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
# Every report also goes to a file: a program that a test starts and then kills, or judges by
# its files alone, could otherwise end with a finding that fails no test. The preloaded gate
# emulator needs nothing of its own: clang links the runtime into each program, so it comes
# first whatever is preloaded. Leaks are left to the fuzzers: Qt keeps some allocations until
# the process ends.
reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
failed=0
./build-sanitize/core_tests --gtest_brief=1 || failed=1
# The event file: real SQLite files, bad ones, other processes, kills and a full disk.
./build-sanitize/event_tests --gtest_brief=1 || failed=1
# The broker link: its settings, its outbox, and the publisher against a real mosquitto.
./build-sanitize/broker_unit_tests --gtest_brief=1 || failed=1
./build-sanitize/mqtt_broker_tests --gtest_brief=1 || failed=1
(cd build-sanitize && ctest --output-on-failure -j2 --timeout 300 -R '^(journal|gate|web)\.') ||
  failed=1
if compgen -G "$reports/*" >/dev/null; then
  cat "$reports"/*
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "sanitize: the tests failed or a sanitizer reported (above)" >&2
  exit 1
fi

for name in "${fuzzers[@]}"; do
  # New inputs go to a scratch folder: the seed corpus in the repository stays as it is.
  scratch="$(mktemp -d)"
  ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "./build-sanitize/fuzz_${name}" -max_total_time="$fuzz_seconds" -max_len=65536 \
    -print_final_stats=1 "$scratch" "fuzz/corpus/${name}" 2>&1 | tail -n 12
  rm -rf "$scratch"
done
