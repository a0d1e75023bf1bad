#!/usr/bin/env bash
# Build in DIR (default build/test) and run every test.
#   scripts/test.sh [DIR] [extra cmake options...]
# The build is a Release build at -O2, without debug information (a third
# less compile time than with it).  For a build to debug pass
# -DCMAKE_BUILD_TYPE=RelWithDebInfo (-O2 -g), as CI's sanitizer build does.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/test}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  "$@" >/dev/null
jobs=$(nproc)
cmake --build "$dir" -j"$jobs"
# Many tests spend half their time waiting for a server or a lock: on a
# small machine two per core keep the cores busy.
[ "$jobs" -ge 4 ] || jobs=$((jobs * 2))
# A test is ended after 15 minutes: far above what any takes, also on a
# loaded machine (the browser tests take longest).
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900
