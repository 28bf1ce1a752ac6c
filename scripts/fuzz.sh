#!/usr/bin/env bash
# Fuzzes one target for a while: scripts/fuzz.sh NAME SECONDS
# Or every target in turn, PARALLEL (default 6) at once: scripts/fuzz.sh all SECONDS
#
# Builds the fuzz targets with clang 19 and libFuzzer (-fsanitize=fuzzer,address,undefined) in
# their own build folder (build/fuzz, or $TARVELIN_FUZZ_BUILD) and fuzzes fuzz_NAME in process,
# at a low priority, seeded with fuzz/corpus/NAME. Inputs that reach new code stay in
# <build>/findings/NAME/corpus, where a later run starts from them too. A crash, a hang (an
# input running over 10 s) or a memory blow-up (over 2 GiB) is copied to fuzz/crashes/NAME for
# the test suite to replay, and the run then fails. Not part of the test suite.
#
#   JOBS=N      fuzzing processes of the target at once (default 1); they share the findings
#   RUNS=N      stop after N inputs if that comes before SECONDS (default: run for SECONDS)
#   MERGE=1     afterwards, add to fuzz/corpus/NAME the fewest findings that reach new code
#   FUZZ_ENGINE=afl   fuzz with AFL++ (afl-g++'s forking instrumentation, about 20 inputs a
#               second) instead; JOBS and MERGE then do not apply
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 NAME SECONDS" >&2
  exit 2
fi
name=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
engine=${FUZZ_ENGINE:-libfuzzer}
build=${TARVELIN_FUZZ_BUILD:-$root/build/fuzz}
[[ $engine == afl ]] && build=${TARVELIN_FUZZ_BUILD:-$root/build/fuzz-afl}
build_jobs=${BUILD_JOBS:-6}
jobs=${JOBS:-1}
runs=()
[[ -n ${RUNS:-} ]] && runs=(-runs="$RUNS")

if [[ $name != all && ! -d $root/fuzz/corpus/$name ]]; then
  echo "no fuzz target $name (fuzz/corpus/$name is missing)" >&2
  exit 2
fi

# The largest input each reader is given: about the size of the largest real document or
# archive it reads, so the fuzzer spends its time on structure rather than on length.
max_len_of() {
  case $1 in
    base64 | asset_path | signature | streamers) echo 4096 ;;
    index | live | version_manifest | java_sections | java_archive | natives_zip | pack_zip | inflate_ahead) echo 65536 ;;
    *) echo 16384 ;;
  esac
}

# Several runs may start at once: one builds at a time, the others then find nothing to do.
# Builds the targets named after the configuration's options: build_targets OPTION... -- TARGET...
build_targets() {
  local options=()
  while [[ $1 != -- ]]; do options+=("$1"); shift; done
  shift
  mkdir -p "$build"
  (
    flock 9
    cmake -S "$root" -B "$build" -G Ninja "${options[@]}" \
      -DTARVELIN_TESTS=OFF -DTARVELIN_BENCH=OFF -DTARVELIN_SHELL=OFF -DTARVELIN_FUZZ=ON >/dev/null
    AFL_QUIET=1 cmake --build "$build" -j"$build_jobs" --target "$@"
  ) 9>"$build/.build.lock"
}
libfuzzer_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
                   -DTARVELIN_SANITIZE=ON -DTARVELIN_LIBFUZZER=ON)

# Copies every input the fuzzer kept as a fault to fuzz/crashes/NAME; answers how many.
keep_faults() {
  local count=0 fault
  for fault in "$@"; do
    [[ -f $fault ]] || continue
    mkdir -p "$root/fuzz/crashes/$name"
    cp "$fault" "$root/fuzz/crashes/$name/$(sha256sum "$fault" | cut -c1-16)"
    count=$((count + 1))
  done
  echo "$count"
}

if [[ $name == all && $engine == libfuzzer ]]; then
  # One build of every target, then the runs; a fault found by any of them fails the round.
  mapfile -t names < <(find "$root/fuzz/corpus" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
  build_targets "${libfuzzer_options[@]}" -- "${names[@]/#/fuzz_}"
  printf '%s\n' "${names[@]}" | xargs -P "${PARALLEL:-6}" -I{} env TARVELIN_FUZZ_BUILT=1 bash "$0" {} "$seconds"
  exit $?
fi

findings=$build/findings/$name
# Extraction and manifest targets write files for every input: their scratch folders go to
# memory where the machine has a tmpfs for it, which about triples their speed.
work=$build/work/$name
[[ -d /dev/shm && -w /dev/shm ]] && work=/dev/shm/tarvelin-fuzz-$(id -u)/$name

if [[ $engine == afl ]]; then
  if ! command -v afl-fuzz >/dev/null || ! command -v afl-g++ >/dev/null; then
    echo "afl++ is missing: apt-get install afl++" >&2
    exit 1
  fi
  # afl-g++-fast (the GCC plugin) does not load on Debian 12; afl-g++ is the classic mode.
  build_targets -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=afl-gcc -DCMAKE_CXX_COMPILER=afl-g++ -- "fuzz_$name"
  mkdir -p "$findings" "$work"
  trap 'rm -rf "$work"' EXIT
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
  crashes=$(keep_faults "$findings"/default/crashes/id:*)
  echo "$name: execs $(field execs_done), paths $(field corpus_count), crashes $crashes, hangs $(field saved_hangs), run $(field run_time) s"
  [[ $crashes -eq 0 ]] || { echo "crash inputs copied to fuzz/crashes/$name" >&2; exit 1; }
  exit 0
fi

if ! command -v clang++-19 >/dev/null; then
  echo "clang 19 is missing: apt-get install clang-19 libclang-rt-19-dev" >&2
  exit 1
fi
if [[ ${TARVELIN_FUZZ_BUILT:-0} != 1 ]]; then
  build_targets "${libfuzzer_options[@]}" -- "fuzz_$name"
fi

corpus=$findings/corpus
artifacts=$findings/artifacts
logs=$findings/logs
rm -rf "$artifacts" "$logs" "$work"
mkdir -p "$corpus" "$artifacts" "$logs" "$work"
trap 'rm -rf "$work"' EXIT

# The target's scratch folders go to $work, removed afterwards. The first corpus folder takes
# what the fuzzer finds; the committed one only seeds. The machine is shared: no CPU binding,
# lowest-but-one priority.
(
  cd "$logs"
  env TMPDIR="$work" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 10 "$build/fuzz/fuzz_$name" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
    "${runs[@]}" -max_len="$(max_len_of "$name")" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/corpus/$name" >/dev/null 2>&1 || true
)

# Each process writes its own log; its final statistics give executions and run time.
execs=0
rate=0
for log in "$logs"/fuzz-*.log; do
  [[ -f $log ]] || continue
  e=$(awk '/^stat::number_of_executed_units:/ { print $2 }' "$log" | tail -1)
  r=$(awk '/^stat::average_exec_per_sec:/ { print $2 }' "$log" | tail -1)
  execs=$((execs + ${e:-0}))
  rate=$((rate + ${r:-0}))
done
if [[ $(find "$logs" -name 'fuzz-*.log' | wc -l) -eq 0 ]]; then
  echo "libFuzzer did not start for $name" >&2
  exit 1
fi
crashes=$(keep_faults "$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/leak-* \
  "$artifacts"/slow-unit-*)

# The merge keeps every committed seed and adds about the fewest findings that reach the code
# the seeds do not (each named by its digest): edges only, not how often each ran, or every
# loop count would keep an input of its own.
if [[ ${MERGE:-0} == 1 ]]; then
  env TMPDIR="$work" nice -n 10 "$build/fuzz/fuzz_$name" -set_cover_merge=1 -use_counters=0 \
    -max_len="$(max_len_of "$name")" -timeout=10 \
    -rss_limit_mb=2048 "$root/fuzz/corpus/$name" "$corpus" >"$logs/merge.log" 2>&1
fi

files=$(find "$root/fuzz/corpus/$name" "$corpus" -type f ! -name '.*' | wc -l)
bytes=$(find "$root/fuzz/corpus/$name" "$corpus" -type f ! -name '.*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
committed=$(find "$root/fuzz/corpus/$name" -type f ! -name '.*' | wc -l)
echo "$name: execs $execs, exec/s $rate, corpus $files inputs ($bytes bytes; committed $committed), faults $crashes, $jobs x $seconds s"
if [[ $crashes -gt 0 ]]; then
  echo "fault inputs copied to fuzz/crashes/$name; logs in $logs" >&2
  exit 1
fi
