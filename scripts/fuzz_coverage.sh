#!/usr/bin/env bash
# How much of its reader a fuzz target's corpus reaches: scripts/fuzz_coverage.sh NAME...
#
# Builds the targets with clang 19's source-based coverage (build/fuzz-coverage, Debug, the
# replay driver), replays fuzz/corpus/NAME, fuzz/crashes/NAME and the findings of
# scripts/fuzz.sh (build/fuzz/findings/NAME/corpus), and prints the line and branch coverage of
# the reader's own files: the sources under src/ that the target, or a fuzz helper it
# includes, includes (header, .cpp, and the part files named after the header that have no
# header of their own). Not part of the test suite.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 NAME..." >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVELIN_COVERAGE_BUILD:-$root/build/fuzz-coverage}
findings=${TARVELIN_FUZZ_BUILD:-$root/build/fuzz}/findings
build_jobs=${BUILD_JOBS:-6}

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-19 \
  -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DTARVELIN_TESTS=OFF -DTARVELIN_BENCH=OFF -DTARVELIN_SHELL=OFF -DTARVELIN_FUZZ=ON >/dev/null
# The build runs tools of its own (the asset embedder) built with the same flags: their
# profiles go to the build folder, not to the caller's.
LLVM_PROFILE_FILE="$build/tools-%p.profraw" cmake --build "$build" -j"$build_jobs" --target "${@/#/fuzz_}" >/dev/null

for name in "$@"; do
  profiles=$build/profiles/$name
  rm -rf "$profiles"
  mkdir -p "$profiles"
  inputs=("$root/fuzz/corpus/$name" "$root/fuzz/crashes/$name")
  [[ -d $findings/$name/corpus ]] && inputs+=("$findings/$name/corpus")
  scratch=$(mktemp -d)
  TMPDIR=$scratch LLVM_PROFILE_FILE="$profiles/%p.profraw" "$build/fuzz/fuzz_$name" "${inputs[@]}" >/dev/null
  rm -rf "$scratch"
  llvm-profdata-19 merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
  # The target's own includes, and those of the fuzz helpers it includes (the record check
  # brings the record reader).
  harness=$root/fuzz/${name}_fuzz.cpp
  sources=("$harness")
  while read -r helper; do
    [[ -f $root/fuzz/$helper ]] && sources+=("$root/fuzz/$helper")
  done < <(sed -n 's|^#include "\([a-z_]*\.hpp\)"$|\1|p' "$harness")
  files=()
  while read -r header; do
    for f in "$root/src/$header" "$root/src/${header%.hpp}.cpp"; do [[ -f $f ]] && files+=("$f"); done
    # A header's part files (core/json_reader.cpp of core/json.hpp) have no header of their own.
    for f in "$root/src/${header%.hpp}"_*.cpp; do [[ -f $f && ! -f ${f%.cpp}.hpp ]] && files+=("$f"); done
  done < <(sed -n 's|^#include "\([a-z_]*/[a-z_0-9]*\.hpp\)"$|\1|p' "${sources[@]}" | sort -u)
  echo "== $name ($(find "${inputs[@]}" -type f ! -name '.*' | wc -l) inputs)"
  llvm-cov-19 report "$build/fuzz/fuzz_$name" -instr-profile="$profiles/merged.profdata" "${files[@]}" |
    awk 'NR == 1 || /^TOTAL/ || /\.(c|h)pp/ { print }' | sed "s|$root/||"
done
