#!/usr/bin/env bash
# Build in DIR (default build/test) and run every test.
#   scripts/test.sh [DIR] [extra cmake options...]
# The build is optimised without debug information (a third less compile
# time); pass -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" (and the
# same for C) for a build to debug.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/test}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
  "$@" >/dev/null
jobs=$(nproc)
cmake --build "$dir" -j"$jobs"
# Many tests spend half their time waiting for a server or a lock: on a
# small machine two per core keep the cores busy.
[ "$jobs" -ge 4 ] || jobs=$((jobs * 2))
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
