#!/usr/bin/env bash
# Sets up the machine, builds the launcher (optimised) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELIN_TESTS=OFF -DTARVELIN_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvelin
exec "$build/tarvelin" "$@"
