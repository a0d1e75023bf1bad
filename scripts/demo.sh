#!/usr/bin/env bash
# The demo of a fresh clone: installs the packages it needs, builds, starts a
# throwaway Dovecot on 127.0.0.1 with a sample message, lays out a home,
# runs parcelrun exactly as the web front end starts it, shows the status
# file and the zip's listing, then lets wordbridge answer one translate
# request through lighttpd against a local stand-in of the translation
# service, and stops the servers.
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
  cmake --build "$BUILD" -j"$(nproc)" --target parcelrun kvdemo wordbridge >/dev/null
  echo "built $BUILD/mainparcelrun/parcelrun and $BUILD/mainwordbridge/wordbridge"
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
trap 'stop_wordbridge_peers 2>/dev/null || true; stop_peers' EXIT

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

WB_PIDS=()
stop_wordbridge_peers() {
  for p in "${WB_PIDS[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  WB_PIDS=()
}

run_wordbridge() {
  step "wordbridge through lighttpd, against a local stand-in of the translation service"
  local d="$WORK/wordbridge"
  mkdir -p "$d/service" "$d/tmp"
  # A throwaway CA and a certificate for localhost; wordbridge trusts the CA
  # through SSL_CERT_FILE, which lighttpd hands to the CGI.
  (cd "$d" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
      -out ca.pem -days 2 -subj "/CN=demo CA" -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout s.key -out s.csr \
      -subj /CN=localhost &&
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > s.ext &&
    openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out s.pem -days 2 \
      -extfile s.ext) >/dev/null 2>&1
  "$PY" tests/support/httppeers.py service "$d/service" "$d/s.pem" "$d/s.key" &
  WB_PIDS+=($!)
  for _ in $(seq 200); do [ -e "$d/service/port" ] && break; sleep 0.05; done
  local sport; sport=$(cat "$d/service/port")
  printf '<?xml version="1.0" encoding="utf-8"?>\n<result><status>ok</status><text>The weather is fine today.</text></result>\n' \
    > "$d/service/answer"
  echo "stand-in service on https://localhost:$sport"

  # The site's settings, a session of the user u1 (as the product's login
  # writes it) and the program in the home directory.
  sed -i '/^translate/d' "$KV_HOME/kvwmldata/app"
  printf 'translateapiid=demo-account\r\ntranslatehost=localhost:%s\r\n' "$sport" >> "$KV_HOME/kvwmldata/app"
  local share="$KV_HOME/kvwmldata/share/"
  local cookie
  cookie=$("$PY" - "$share" <<'PYEOF'
import os, sys, time, urllib.parse
def scramble(s):
    out = ""
    for b in s.encode():
        f = chr(0x40 | (b & 15)); out += f + chr(0x40 | (b >> 4)) + ("Q" if ord(f) & 1 else "")
    return out
date, minute, number = time.strftime("%Y%m%d"), "07", "0000000042"
d = os.path.join(sys.argv[1], "session", date, minute)
os.makedirs(d, exist_ok=True)
open(os.path.join(d, number), "w").write("userid=u1\r\npwd=%s\r\n" % scramble("demo"))
print(urllib.parse.quote(scramble(date + minute + number), safe=""))
PYEOF
)
  ln -sf "$ROOT/$BUILD/mainwordbridge/wordbridge" "$KV_HOME/wordbridge.cgi"

  local port
  port=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat > "$d/lighttpd.conf" <<CONF
server.modules = ( "mod_cgi", "mod_setenv" )
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$KV_HOME"
server.errorlog = "$d/error.log"
server.upload-dirs = ( "$d/tmp" )
cgi.assign = ( ".cgi" => "" )
setenv.add-environment = ( "SSL_CERT_FILE" => "$d/ca.pem" )
CONF
  lighttpd -D -f "$d/lighttpd.conf" &
  WB_PIDS+=($!)
  for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done

  echo "\$ curl -b kvwmlsid=... --data 'cmd=translate&wb_lp=ja|en&body=今日は良い天気です。' http://127.0.0.1:$port/wordbridge.cgi"
  curl -s -i -b "kvwmlsid=$cookie" --data-urlencode "cmd=translate" --data-urlencode "wb_lp=ja|en" \
    --data-urlencode "body=今日は良い天気です。" "http://127.0.0.1:$port/wordbridge.cgi" | tr -d '\r'
  step "what the service received"
  cat "$d"/service/req-*.bin | tr -d '\r'; echo
  stop_wordbridge_peers
}

install_packages
build
start_peers
run_parcelrun
run_wordbridge
stop_peers
step "done"
