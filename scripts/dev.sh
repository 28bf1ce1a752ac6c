#!/usr/bin/env bash
# The launcher's development mode: starts the page's Vite development server on
# localhost:14320 (web/, with live reloading) and a debug build of the launcher that takes the
# page from it, under the development policy, instead of from the embedded assets. Arguments
# go to the launcher; the server ends with it. A release build has no development mode.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/dev
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVELIN_TESTS=OFF -DTARVELIN_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvelin

# The server runs from web/ itself, so a saved source file reaches the window at once; it
# installs the page's packages there from the committed lock file when they are missing or
# older than it.
if [[ ! -f web/node_modules/.package-lock.json || web/package-lock.json -nt web/node_modules/.package-lock.json ]]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
# The server stops rather than take another port: the launcher looks for it on 14320 only,
# and must not take a page from whatever else listens there.
answers() { (exec 3<>/dev/tcp/localhost/14320) 2>/dev/null; }
if answers; then
  echo "localhost:14320 is taken: the page's development server needs it" >&2
  exit 1
fi
(cd web && exec node_modules/.bin/vite) &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
up=""
for _ in $(seq 1 300); do
  kill -0 "$server" 2>/dev/null || break
  if answers; then up=1; break; fi
  sleep 0.1
done
if [[ -z $up ]]; then
  echo "the page's development server did not start on localhost:14320 (is the port taken?)" >&2
  exit 1
fi
TARVELIN_DEV_SERVER=1 "$build/tarvelin" "$@"
