#!/usr/bin/env bash
# The Debian packages that the build, the tests (headless Chromium among them)
# and the demo need.  Installs the missing ones with apt-get (as root, or
# through sudo).  Used by .ci/run and scripts/demo.sh.
set -euo pipefail

PKGS="cmake g++ make libgtest-dev libbenchmark-dev libsqlite3-dev sqlite3 libicu-dev
      libssl-dev libc-client2007e-dev clang-14 libclang-rt-14-dev
      dovecot-imapd dovecot-core python3 python3-aiosmtpd lighttpd zip unzip
      util-linux openssl curl chromium chromium-driver python3-selenium postfix"

missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # The tests run private Postfix instances of their own: the package's
  # system instance stays unconfigured.
  case " $missing " in
    *" postfix "*) echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections ;;
  esac
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
