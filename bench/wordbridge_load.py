#!/usr/bin/python3
"""Load and latency figures of wordbridge behind lighttpd (127.0.0.1 only).

  bench/wordbridge_load.py BUILD_DIR [--clients 32] [--seconds 20] [--samples 200]

Builds a throwaway home (schema, one user, a session), a test CA and the
HTTPS stand-in service (tests/support/httppeers.py), and a private lighttpd
that runs BUILD_DIR/mainwordbridge/wordbridge and the minimal CGI BUILD_DIR/bench/floorcgi.

Load: CLIENTS threads post translate requests for SECONDS seconds (each loop
bounded in count and time); prints requests, failures, median and p99
latency, and what was left behind (lighttpd descriptors, CGI processes,
files in the temporary directories).

Latency: SAMPLES sequential requests each of
  - wordbridge translate through lighttpd,
  - the minimal CGI through lighttpd (process start and web server),
  - curl posting the same body to the service directly (TLS and service),
  - wordbridge with an unknown command (the frame without the service call);
prints the medians and the ratio of the first to the sum of the next two.
"""
import argparse
import http.client
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PY = "/usr/bin/python3"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def wait_port_file(path, proc, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            return int(open(path).read())
        if proc.poll() is not None:
            sys.exit("peer exited")
        time.sleep(0.01)
    sys.exit("peer gave no port")


def scramble(plain):
    out = ""
    for b in plain.encode():
        first = chr(0x40 | (b & 0x0F))
        out += first + chr(0x40 | (b >> 4))
        if ord(first) & 1:
            out += "Q"
    return out


def make_certs(d):
    newkey = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *a: subprocess.run(a, cwd=d, check=True, capture_output=True)
    run("openssl", "req", "-x509", *newkey, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", *newkey, "-keyout", "s.key", "-out", "s.csr", "-subj", "/CN=localhost")
    open(os.path.join(d, "s.ext"), "w").write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", "s.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "s.pem", "-days", "2", "-extfile", "s.ext")
    return os.path.join(d, "ca.pem"), os.path.join(d, "s.pem"), os.path.join(d, "s.key")


def make_home(d, build, service_port):
    home = os.path.join(d, "home")
    share = os.path.join(home, "kvwmldata", "share") + "/"
    os.makedirs(share + "db")
    shutil.copytree(os.path.join(SRC, "data", "kvwmllocal"), os.path.join(home, "kvwmllocal"))
    app = b"".join(l for l in open(os.path.join(SRC, "data", "kvwmldata", "app"), "rb")
                   if not l.startswith(b"translate"))
    app += b"translatehost=localhost:%d\r\ntranslateapiid=bench-account\r\n" % service_port
    open(os.path.join(home, "kvwmldata", "app"), "wb").write(app)
    for name, sql in (("kvwmlcom.db", "kvwmlcom.sql"), ("kvwmlpri.db", "kvwmlpri.sql")):
        db = sqlite3.connect(share + "db/" + name)
        db.executescript(open(os.path.join(SRC, "data", "schema", sql), encoding="utf-8").read())
        if name == "kvwmlcom.db":
            db.execute("insert into VOVER_TBL000000000011 (ID, COL000000001, COL000000002, "
                       "COL000000004) values ('u1', 'User One', 'user1', 'u1@example.test')")
        db.commit()
        db.close()
    date, minute, number = time.strftime("%Y%m%d"), "07", "0000000042"
    sdir = share + "session/%s/%s/" % (date, minute)
    os.makedirs(sdir)
    open(sdir + number, "w").write("userid=u1\r\npwd=%s\r\n" % scramble("mailpw"))
    cookie = urllib.parse.quote(scramble(date + minute + number), safe="")
    os.symlink(os.path.join(build, "mainwordbridge", "wordbridge"), os.path.join(home, "wordbridge.cgi"))
    os.symlink(os.path.join(build, "bench", "floorcgi"), os.path.join(home, "floor.cgi"))
    os.makedirs(os.path.join(d, "tmp"))
    return home, share, cookie


def start_lighttpd(d, home, ca):
    for _ in range(5):
        port = free_port()
        conf = os.path.join(d, "lighttpd.conf")
        open(conf, "w").write(
            'server.modules = ( "mod_cgi", "mod_setenv" )\n'
            'server.bind = "127.0.0.1"\nserver.port = %d\n'
            'server.document-root = "%s"\nserver.errorlog = "%s/error.log"\n'
            'server.upload-dirs = ( "%s/tmp" )\ncgi.assign = ( ".cgi" => "" )\n'
            'server.max-connections = 256\n'
            'setenv.add-environment = ( "SSL_CERT_FILE" => "%s" )\n' % (port, home, d, d, ca))
        proc = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        end = time.time() + 10
        while time.time() < end and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return proc, port
            except OSError:
                time.sleep(0.01)
        proc.kill()
        proc.wait()
    sys.exit("lighttpd did not start")


def request(port, path, body, cookie):
    t0 = time.perf_counter()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("POST", path, body=body, headers={
        "Content-Type": "application/x-www-form-urlencoded", "Cookie": "kvwmlsid=" + cookie})
    r = c.getresponse()
    data = r.read()
    c.close()
    return time.perf_counter() - t0, r.status, r.getheader("Content-Type"), data


def children_of(pid):
    n = 0
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                if int(open("/proc/%s/stat" % p).read().rsplit(")", 1)[1].split()[1]) == pid:
                    n += 1
            except (OSError, IndexError, ValueError):
                pass
    return n


def files_under(d):
    return sum(len(f) for _, _, f in os.walk(d))


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--clients", type=int, default=32)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--samples", type=int, default=200)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    for f in ("mainwordbridge/wordbridge", "bench/floorcgi"):
        if not os.access(os.path.join(build, f), os.X_OK):
            sys.exit("missing %s/%s (build with -DKV_BENCH=ON)" % (build, f))
    d = tempfile.mkdtemp(prefix="kvwbload.")
    os.chmod(d, 0o755)
    procs = []
    try:
        ca, cert, key = make_certs(d)
        sdir = os.path.join(d, "service")
        os.makedirs(sdir)
        svc = subprocess.Popen([PY, os.path.join(SRC, "tests/support/httppeers.py"), "service",
                                sdir, cert, key], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(svc)
        sport = wait_port_file(os.path.join(sdir, "port"), svc)
        answer = (b'<?xml version="1.0" encoding="utf-8"?>\n<result><status>ok</status>'
                  b'<text>\xe7\xbf\xbb\xe8\xa8\xb3\xe7\xb5\x90\xe6\x9e\x9c</text></result>\n')
        open(os.path.join(sdir, "answer"), "wb").write(answer)
        home, share, cookie = make_home(d, build, sport)
        light, port = start_lighttpd(d, home, ca)
        procs.append(light)
        text = "今日は良い天気です。 A+B & 100%"
        body = urllib.parse.urlencode({"cmd": "translate", "wb_lp": "ja|en", "body": text})
        # warm-up (page cache, first TLS session set-up)
        for _ in range(5):
            request(port, "/wordbridge.cgi", body, cookie)

        fds0 = len(os.listdir("/proc/%d/fd" % light.pid))
        tmp0 = files_under(share + "tmp") if os.path.isdir(share + "tmp") else 0
        # ---- load ----
        lat, fails, lock = [], [], threading.Lock()
        stop_at = time.time() + a.seconds

        def client():
            n = 0
            while time.time() < stop_at and n < 100000:
                n += 1
                try:
                    t, st, ct, data = request(port, "/wordbridge.cgi", body, cookie)
                    ok = st == 200 and ct == "text/xml;charset=utf-8" and data == answer
                except Exception as e:  # a failed request is counted, never raised
                    t, ok, data = 0, False, str(e).encode()
                with lock:
                    if ok:
                        lat.append(t)
                    else:
                        fails.append(data[:200])

        threads = [threading.Thread(target=client) for _ in range(a.clients)]
        t0 = time.time()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.time() - t0
        time.sleep(1)
        fds1 = len(os.listdir("/proc/%d/fd" % light.pid))
        kids = children_of(light.pid)
        tmp1 = files_under(share + "tmp") if os.path.isdir(share + "tmp") else 0
        print("load: %d clients, %.1f s, %d requests (%.0f/s), %d failed" %
              (a.clients, elapsed, len(lat) + len(fails), (len(lat) + len(fails)) / elapsed, len(fails)))
        for f in fails[:3]:
            print("  failure:", f)
        if not lat:
            return 1
        med, p99 = statistics.median(lat), pct(lat, 99)
        print("load latency: median %.1f ms, p99 %.1f ms, p99/median %.2f" %
              (med * 1000, p99 * 1000, p99 / med))
        print("left behind: lighttpd descriptors %d -> %d, CGI processes %d, temp files %d -> %d" %
              (fds0, fds1, kids, tmp0, tmp1))

        # ---- latency ----
        def med_of(fn):
            return statistics.median(fn() for _ in range(a.samples))

        def wb():
            t, st, _, data = request(port, "/wordbridge.cgi", body, cookie)
            assert st == 200 and data == answer
            return t

        def frame_only():
            t, st, _, data = request(port, "/wordbridge.cgi", "cmd=nothing", cookie)
            assert b"-10110" in data
            return t

        def floor():
            t, st, _, data = request(port, "/floor.cgi", body, cookie)
            assert st == 200
            return t

        service_body = urllib.parse.urlencode(
            {"apiid": "bench-account", "wb_lp": "ja|en", "body": text}).replace("+", "%20")
        url = "https://localhost:%d/world/office/api/efd.php?" % sport

        def direct():
            t0 = time.perf_counter()
            out = subprocess.run(["curl", "-s", "--cacert", ca, "-H",
                                  "Content-Type: application/x-www-form-urlencoded",
                                  "--data-binary", service_body, url], capture_output=True)
            t = time.perf_counter() - t0
            assert out.stdout == answer
            return t

        m_wb, m_floor, m_direct, m_frame = med_of(wb), med_of(floor), med_of(direct), med_of(frame_only)
        print("latency medians over %d sequential requests:" % a.samples)
        print("  wordbridge translate       %7.2f ms" % (m_wb * 1000))
        print("  minimal CGI (floor)        %7.2f ms" % (m_floor * 1000))
        print("  curl direct HTTPS POST     %7.2f ms" % (m_direct * 1000))
        print("  wordbridge, no service     %7.2f ms" % (m_frame * 1000))
        print("ratio wordbridge / (floor + curl) = %.2f" % (m_wb / (m_floor + m_direct)))
        print("  frame over the floor CGI: %.2f ms; service exchange inside wordbridge: %.2f ms" %
              ((m_frame - m_floor) * 1000, (m_wb - m_frame) * 1000))
        return 0 if not fails else 1
    finally:
        for p in procs:
            p.send_signal(signal.SIGKILL)
            p.wait()
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
