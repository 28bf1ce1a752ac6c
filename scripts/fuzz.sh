#!/usr/bin/env bash
# Fuzzes one target for a while: scripts/fuzz.sh NAME SECONDS
#
# Builds the fuzz targets with afl-g++ (AFL++'s classic GCC instrumentation) in their own
# build folder (build/fuzz, or $TARVELIN_FUZZ_BUILD) and runs fuzz_NAME under afl-fuzz, at a
# low priority, seeded with fuzz/corpus/NAME. Findings stay in <build>/findings/NAME (a later
# run resumes them); a crash found is copied to fuzz/crashes/NAME for the test suite to replay.
# Not part of the test suite. Installs Debian's afl++ when it is missing and we are root.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 NAME SECONDS" >&2
  exit 2
fi
name=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVELIN_FUZZ_BUILD:-$root/build/fuzz}
jobs=${JOBS:-6}

if ! command -v afl-fuzz >/dev/null || ! command -v afl-g++ >/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y afl++
  else
    echo "afl++ is missing: apt-get install afl++" >&2
    exit 1
  fi
fi
if [[ ! -d $root/fuzz/corpus/$name ]]; then
  echo "no fuzz target $name (fuzz/corpus/$name is missing)" >&2
  exit 2
fi

# afl-g++-fast (the GCC plugin) does not load on Debian 12; afl-g++ is the classic mode.
# Several runs may start at once: one builds at a time, the others then find nothing to do.
mkdir -p "$build"
(
  flock 9
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=afl-gcc -DCMAKE_CXX_COMPILER=afl-g++ \
    -DTARVELIN_TESTS=OFF -DTARVELIN_BENCH=OFF -DTARVELIN_SHELL=OFF -DTARVELIN_FUZZ=ON >/dev/null
  AFL_QUIET=1 cmake --build "$build" -j"$jobs" --target "fuzz_$name"
) 9>"$build/.build.lock"

findings=$build/findings/$name
work=$build/work/$name
mkdir -p "$findings" "$work"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# The target's scratch folders go to $work, removed afterwards. The machine is shared: no
# CPU binding, lowest-but-one priority.
env AFL_NO_UI=1 AFL_AUTORESUME=1 AFL_NO_AFFINITY=1 AFL_SKIP_CPUFREQ=1 \
  AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 TMPDIR="$work" \
  nice -n 10 afl-fuzz -V "$seconds" -m none -t 2000 -i "$root/fuzz/corpus/$name" -o "$findings" \
  -- "$build/fuzz/fuzz_$name" >"$findings/afl.log" 2>&1 || true

stats=$findings/default/fuzzer_stats
if [[ ! -f $stats ]]; then
  echo "afl-fuzz did not start; see $findings/afl.log" >&2
  tail -20 "$findings/afl.log" >&2
  exit 1
fi
field() { awk -F' *: *' -v k="$1" '$1 == k { print $2 }' "$stats"; }
crashes=$(field saved_crashes)
echo "$name: execs $(field execs_done), paths $(field corpus_count), crashes $crashes, hangs $(field saved_hangs), run $(field run_time) s"
if [[ ${crashes:-0} -gt 0 ]]; then
  mkdir -p "$root/fuzz/crashes/$name"
  for crash in "$findings"/default/crashes/id:*; do
    cp "$crash" "$root/fuzz/crashes/$name/$(sha256sum "$crash" | cut -c1-16)"
  done
  echo "crash inputs copied to fuzz/crashes/$name"
fi
