#!/usr/bin/env bash
# Sets up the machine, builds the launcher and its tests (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test; then builds the fuzz targets with clang 19
# and libFuzzer and fuzzes each for 20 s, six at once, so a reader that crashes near its own
# corpus fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVELIN_SANITIZE=ON -DTARVELIN_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
# Tests talk to loopback only: no proxy may take their requests elsewhere.
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
BUILD_JOBS="$(nproc)" bash scripts/fuzz.sh all 20
