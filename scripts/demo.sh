#!/usr/bin/env bash
# The demo of a fresh clone: installs the packages it needs, builds, starts a
# throwaway Dovecot on 127.0.0.1 with a sample message, lays out a home,
# runs parcelrun exactly as the web front end starts it, shows the status
# file and the zip's listing, and stops the server.
#
#   scripts/demo.sh            (as root, or with sudo rights for apt-get)
#
# Each step is one function below; add further steps (another program, a
# second request) as functions and call them from the list at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD:-build/demo}
PY=/usr/bin/python3

step() { printf '\n== %s\n' "$*"; }

install_packages() {
  step "packages"
  scripts/packages.sh
}

build() {
  step "build ($BUILD)"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target parcelrun kvdemo >/dev/null
  echo "built $BUILD/mainparcelrun/parcelrun"
}

PEERS_PID=""
WORK=""
start_peers() {
  step "Dovecot on 127.0.0.1, sample message, home"
  WORK=$(mktemp -d /tmp/kvdemo.XXXXXX)
  chmod 755 "$WORK"
  "$BUILD/tests/support/kvdemo" serve "$WORK" &
  PEERS_PID=$!
  for _ in $(seq 600); do
    [ -e "$WORK/demo.env" ] && break
    kill -0 "$PEERS_PID" 2>/dev/null || { echo "the demo peers did not start"; exit 1; }
    sleep 0.1
  done
  [ -e "$WORK/demo.env" ] || { echo "the demo peers did not start"; exit 1; }
  # KV_HOME, KV_USER, KV_MSGID, KV_IMAP_PORT, KV_USER_TMP
  . "$WORK/demo.env"
  echo "IMAP port $KV_IMAP_PORT, home $KV_HOME, message $KV_MSGID"
}

stop_peers() {
  if [ -n "$PEERS_PID" ]; then
    kill "$PEERS_PID" 2>/dev/null || true
    wait "$PEERS_PID" 2>/dev/null || true
    PEERS_PID=""
  fi
  [ -n "$WORK" ] && rm -rf "$WORK"
  WORK=""
}
trap stop_peers EXIT

run_parcelrun() {
  step "parcelrun, as the web front end starts it"
  # The front end writes the condition file (its locked write leaves the
  # ".lk" file) and the cancel marker, then starts the batch.
  mkdir -p "$KV_USER_TMP"
  printf 'msgid=%s\r\n' "$KV_MSGID" > "${KV_USER_TMP}tmpmailattachzipcondision"
  : > "${KV_USER_TMP}tmpmailattachzipcondision.lk"
  : > "${KV_USER_TMP}tmpmailattachzip"
  echo "\$ parcelrun mailattachzipbat -h $KV_HOME -u $KV_USER -l ja"
  "$BUILD/mainparcelrun/parcelrun" mailattachzipbat -h "$KV_HOME" -u "$KV_USER" -l ja

  step "status file ${KV_USER_TMP}tmpmailattachzipsts"
  tr -d '\r' < "${KV_USER_TMP}tmpmailattachzipsts"

  local zip="${KV_USER_TMP}attcomp/mailattachzip.zip"
  if [ ! -e "$zip" ]; then
    echo "no zip: the run failed (see the status above)"
    return 0
  fi
  step "zip $zip (names decoded from CP932)"
  "$PY" - "$zip" <<'PYEOF'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    utf8 = bool(i.flag_bits & 0x800)
    raw = i.orig_filename.encode('utf-8' if utf8 else 'cp437')
    print('%8d  %-24s  %s' % (i.file_size, raw.decode('cp932'), raw.hex(' ')))
PYEOF
}

install_packages
build
start_peers
run_parcelrun
stop_peers
step "done"
