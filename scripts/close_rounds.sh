#!/usr/bin/env bash
# Ends the real launcher at many moments of its start-up: scripts/close_rounds.sh [ROUNDS]
#
# Runs the suite's case WindowClose.EndingTheLoopDuringTheStartUpTasksIsClean with ROUNDS
# rounds (50 unless given) against the sanitizer build in build/test (made by scripts/test.sh
# or the README's build commands): each round starts the launcher under Xvfb against the
# service double, declines the first start's notice while the start-up tasks are at points
# drawn for that round, and needs exit code 0 with no crash and no sanitizer report. Prints
# "clean ends: N of ROUNDS". The suite itself runs a few rounds. Not part of the test suite.
set -euo pipefail
rounds=${1:-50}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVELIN_BUILD:-$root/build/test}
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TARVELIN_CLOSE_ROUNDS=$rounds exec "$build/tests/tarvelin_tests" \
  --gtest_filter='WindowClose.EndingTheLoopDuringTheStartUpTasksIsClean'
