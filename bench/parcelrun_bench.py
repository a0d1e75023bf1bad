#!/usr/bin/python3
"""parcelrun against two references, on loopback, with one Dovecot.

    bench/parcelrun_bench.py [BUILD_DIR] [REPEATS] [parallel|uu]

BUILD_DIR (default build/demo) must hold mainparcelrun/parcelrun and
tests/support/kvdemo (cmake --build BUILD_DIR --target parcelrun kvdemo).
For each message of the benchmark (10 x 5 MB, 1 x 50 MB, 200 x 10 KB,
2000 x 1 KB, 50 attachments of one name and 50 of distinct names, 100 KB
each, 10 x 20 MB and 1 x 200 MB; KV_BENCH_ONLY=name,... picks some) it
runs, in turn and REPEATS times (default 3):

  parcelrun  the batch as the web front end starts it (condition file,
             marker, the real home and its template running Info-ZIP's zip);
  floor      one IMAP connection that logs in, selects INBOX, fetches the
             parts with UID FETCH, small ones several to a command (up to
             256 KB each, 1 MB and 400 parts together), up to 32 commands in
             flight, decodes their base64, writes the files and runs the
             same zip command;
  python     what a user would script instead: imaplib fetches the whole
             message, the email package parses it, zipfile writes the zip.

Each runs as a child process; wall time and peak RSS (wait4) are taken per
run and the median wall time is reported with the ratios.  The python
reference is left out for the two largest messages (it holds the whole
message several times over).  Last, 16 runs of parcelrun for 16 users at
once on a message of 100 x 1 MB: their total peak RSS and the wall time of
the whole batch against one run alone ("parallel" runs only this last
measure).  Before that: the times of parcelrun and floor for 500, 2000 and
5000 parts of 1 KB, the peak RSS of parcelrun for a 100 MB text body and
for a 100 MB uuencoded block in the body text, and the time of parcelrun
for 100 files of 100 KB as uuencoded blocks in the body text against the
same files as base64 attachments ("uu" runs only this last measure).  CI
does not run this script.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PY = "/usr/bin/python3"

FLOOR = r'''
import base64, os, re, socket, subprocess, sys
port, user, pw, uid, outdir, zippath = sys.argv[1:7]
s = socket.create_connection(("127.0.0.1", int(port)))
f = s.makefile("rb", buffering=1 << 20)
def cmd(tag, text):
    s.sendall(("%s %s\r\n" % (tag, text)).encode())
    lines = []
    while True:
        line = f.readline()
        m = re.search(rb"\{(\d+)\}\r\n$", line)
        if m:
            lit = f.read(int(m.group(1)))
            lines.append((line, lit))
            continue
        lines.append((line, None))
        if line.startswith(tag.encode() + b" "):
            if not line.split()[1] == b"OK":
                sys.exit("failed: %r" % line)
            return lines
f.readline()
cmd("a", 'LOGIN "%s" "%s"' % (user, pw))
cmd("b", "SELECT INBOX")
bs = b"".join(l for l, _ in cmd("c", "UID FETCH %s BODYSTRUCTURE" % uid))
# top-level parts after the text part: ("application" "octet-stream" ("name"
# "x") id description "base64" size ...
parts = re.findall(rb'\("name" "([^"]*)"\) (?:NIL|"[^"]*") (?:NIL|"[^"]*") "[^"]*" (\d+)', bs)
names = [n for n, _ in parts]
os.makedirs(outdir, exist_ok=True)
# Small parts are read several to a command (each up to 256 KB as sent,
# together up to 1 MB and 400 items); a larger part goes alone.  The
# commands are pipelined: up to WINDOW in flight, each answer's literal
# matched to its part by the section it names.
groups, cur, cur_bytes = [], [], 0
for i, (_, size) in enumerate(parts):
    size = int(size)
    if size > 256 * 1024:
        if cur:
            groups.append(cur)
            cur, cur_bytes = [], 0
        groups.append([i])
        continue
    if cur and (cur_bytes + size > 1024 * 1024 or len(cur) >= 400):
        groups.append(cur)
        cur, cur_bytes = [], 0
    cur.append(i)
    cur_bytes += size
if cur:
    groups.append(cur)
WINDOW = 32
sent = done = 0
def send_next():
    global sent
    items = " ".join("BODY.PEEK[%d]" % (i + 2) for i in groups[sent])
    s.sendall(b"d%d UID FETCH %s (%s)\r\n" % (sent, uid.encode(), items.encode()))
    sent += 1
while sent < min(WINDOW, len(groups)):
    send_next()
while done < len(groups):
    line = f.readline()
    m = re.search(rb"\{(\d+)\}\r\n$", line)
    while m:
        lit = f.read(int(m.group(1)))
        i = int(re.findall(rb"BODY\[(\d+)\]", line)[-1]) - 2
        name = names[i].decode()
        path = os.path.join(outdir, name)
        if os.path.exists(path):
            path = os.path.join(outdir, "%s_%03d" % (name, i))
        with open(path, "wb") as o:
            o.write(base64.b64decode(lit))
        # The rest of the answer line: the next part's literal, or its end.
        line = f.readline()
        m = re.search(rb"\{(\d+)\}\r\n$", line)
    if line.startswith(b"d"):
        if line.split()[1] != b"OK":
            sys.exit("failed: %r" % line)
        done += 1
        if sent < len(groups):
            send_next()
cmd("z", "LOGOUT")
subprocess.run(["zip", "-q", "-j", "-r", zippath, outdir], check=True)
'''

PYTHON = r'''
import email, email.policy, imaplib, sys, zipfile
port, user, pw, uid, zippath = sys.argv[1:6]
m = imaplib.IMAP4("127.0.0.1", int(port))
m.login(user, pw)
m.select("INBOX", readonly=True)
typ, data = m.uid("FETCH", uid, "(BODY.PEEK[])")
msg = email.message_from_bytes(data[0][1], policy=email.policy.default)
seen = {}
with zipfile.ZipFile(zippath, "w", zipfile.ZIP_DEFLATED) as z:
    for part in msg.iter_attachments():
        name = part.get_filename() or "part.bin"
        if name in seen:
            seen[name] += 1
            stem, dot, ext = name.rpartition(".")
            name = "%s_%03d.%s" % (stem, seen[name], ext) if dot else "%s_%03d" % (name, seen[name])
        else:
            seen[name] = 0
        z.writestr(name, part.get_payload(decode=True))
m.logout()
'''


def timed(argv, env=None):
    """Wall seconds and peak RSS (MB) of one child run."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    if status != 0:
        sys.exit("failed: %s\n%s" % (argv[:3], out.decode(errors="replace")))
    return wall, ru.ru_maxrss / 1024.0


def run_floor(floor_py, env, work, uid):
    """One timed run of the floor client for the message uid, from scratch."""
    fdir = os.path.join(work, "floor")
    shutil.rmtree(fdir, ignore_errors=True)
    fzip = os.path.join(work, "floor.zip")
    if os.path.exists(fzip):
        os.remove(fzip)
    return timed([PY, floor_py, env["KV_IMAP_PORT"], env["KV_IMAP_USER"], env["KV_IMAP_PASSWORD"],
                  uid, fdir + "/attach", fzip])


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/demo")
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    parcelrun = os.path.join(build, "mainparcelrun/parcelrun")
    kvdemo = os.path.join(build, "tests/support/kvdemo")
    work = tempfile.mkdtemp(prefix="kvbench.", dir="/tmp")
    os.chmod(work, 0o755)
    helper = subprocess.Popen([kvdemo, "serve", work, "bench"])
    try:
        envfile = os.path.join(work, "demo.env")
        for _ in range(3000):
            if os.path.exists(envfile) or helper.poll() is not None:
                break
            time.sleep(0.1)
        env = {}
        for line in open(envfile):
            k, _, v = line.strip().partition("=")
            env[k] = v.strip("'")
        tmp = env["KV_USER_TMP"]
        port, user, pw = env["KV_IMAP_PORT"], env["KV_IMAP_USER"], env["KV_IMAP_PASSWORD"]
        floor_py = os.path.join(work, "floor.py")
        python_py = os.path.join(work, "python.py")
        open(floor_py, "w").write(FLOOR)
        open(python_py, "w").write(PYTHON)

        os.makedirs(tmp, exist_ok=True)

        def parcelrun_argv(home, user_tmp, msgid):
            # The run exactly as the front end starts it.
            with open(user_tmp + "tmpmailattachzipcondision", "w", newline="") as c:
                c.write("msgid=%s\r\n" % msgid)
            open(user_tmp + "tmpmailattachzipcondision.lk", "w").close()
            open(user_tmp + "tmpmailattachzip", "w").close()
            return [parcelrun, "mailattachzipbat", "-h", home, "-u", env["KV_USER"], "-l", "ja"]

        def check_status(user_tmp, name):
            sts = open(user_tmp + "tmpmailattachzipsts").read()
            if "status=0" not in sts:
                sys.exit("parcelrun failed on %s: %s" % (name, sts))

        rows = []
        big = ("10x20MB", "1x200MB")
        only_parallel = len(sys.argv) > 3 and sys.argv[3] == "parallel"
        only_uu = len(sys.argv) > 3 and sys.argv[3] == "uu"
        if only_uu:
            uu_blocks(parcelrun_argv, check_status, env, tmp, repeats)
            return
        names = [] if only_parallel else ["10x5MB", "1x50MB", "200x10KB", "2000x1KB", "50same",
                                          "50distinct"] + list(big)
        only = os.environ.get("KV_BENCH_ONLY")
        if only:
            names = [n for n in names if n in only.split(",")]
        for name in names:
            msgid = env["KV_BENCH_" + name]
            uid = msgid.rpartition("_")[2]
            res = {"parcelrun": [], "floor": [], "python": []}
            for _ in range(repeats):
                res["parcelrun"].append(timed(parcelrun_argv(env["KV_HOME"], tmp, msgid)))
                check_status(tmp, name)
                res["floor"].append(run_floor(floor_py, env, work, uid))
                if name not in big:
                    pzip = os.path.join(work, "python.zip")
                    res["python"].append(timed([PY, python_py, port, user, pw, uid, pzip]))
            rows.append((name, res))

        if rows:
            report(rows, repeats)

        if not only_parallel:
            many_parts(parcelrun_argv, check_status, env, tmp, work, floor_py, repeats)
            text_bodies(parcelrun_argv, check_status, env, tmp)
            uu_blocks(parcelrun_argv, check_status, env, tmp, repeats)
        if not os.environ.get("KV_BENCH_ONLY"):
            parallel(parcelrun_argv, check_status, env, tmp, work)
    finally:
        helper.send_signal(signal.SIGTERM)
        helper.wait()
        shutil.rmtree(work, ignore_errors=True)


def report(rows, repeats):
    print("\nmedian wall seconds of %d runs; peak RSS in MB (largest of the runs)" % repeats)
    print("%-11s %10s %10s %10s %9s %9s %9s %9s %9s" % (
        "message", "parcelrun", "floor", "python", "x floor", "x python", "RSS pr", "RSS fl", "RSS py"))
    med = {}
    for name, res in rows:
        w = {k: statistics.median(x[0] for x in v) if v else float("nan") for k, v in res.items()}
        r = {k: max(x[1] for x in v) if v else float("nan") for k, v in res.items()}
        med[name] = w["parcelrun"]
        print("%-11s %10.3f %10.3f %10.3f %9.2f %9.2f %9.1f %9.1f %9.1f" % (
            name, w["parcelrun"], w["floor"], w["python"], w["parcelrun"] / w["floor"],
            w["parcelrun"] / w["python"], r["parcelrun"], r["floor"], r["python"]))
    if "50same" in med and "50distinct" in med:
        print("\n50 same names / 50 distinct names (parcelrun): %.2f" %
              (med["50same"] / med["50distinct"]))
    enc50 = (50 << 20) * 4 / 3 / 1024 / 1024
    print("RSS limit for 1x50MB: 2.5 x %.1f MB + 16 MB = %.1f MB" % (enc50, 2.5 * enc50 + 16))


def many_parts(parcelrun_argv, check_status, env, tmp, work, floor_py, repeats):
    # Messages of many 1 KB parts: the cost of one exchange per part.
    # Runs interleaved; peak RSS in MB, the largest of the runs.
    print("\nmany parts of 1 KB: median wall seconds of %d runs; peak RSS in MB" % repeats)
    print("%-9s %10s %10s %9s %9s %9s" % ("message", "parcelrun", "floor", "x floor", "RSS pr",
                                          "RSS fl"))
    for name in ("500x1KB", "2000x1KB", "5000x1KB"):
        msgid = env["KV_BENCH_" + name]
        uid = msgid.rpartition("_")[2]
        pr, fl = [], []
        for _ in range(repeats):
            pr.append(timed(parcelrun_argv(env["KV_HOME"], tmp, msgid)))
            check_status(tmp, name)
            fl.append(run_floor(floor_py, env, work, uid))
        p, f = statistics.median(x[0] for x in pr), statistics.median(x[0] for x in fl)
        print("%-9s %10.3f %10.3f %9.2f %9.1f %9.1f" % (name, p, f, p / f, max(x[1] for x in pr),
                                                        max(x[1] for x in fl)))


def text_bodies(parcelrun_argv, check_status, env, tmp):
    # A 100 MB text body and a 100 MB uuencoded block in the body text, each
    # with one small attachment: peak RSS of one run (the limit is 32 MB).
    print("\nlarge body texts (parcelrun, one run each)")
    for name in ("text100MB", "uu100MB"):
        wall, rss = timed(parcelrun_argv(env["KV_HOME"], tmp, env["KV_BENCH_" + name]))
        check_status(tmp, name)
        print("%-9s wall %8.3f s  peak RSS %7.1f MB" % (name, wall, rss))


def uu_blocks(parcelrun_argv, check_status, env, tmp, repeats):
    # 100 files of 100 KB as uuencoded blocks in the body text, against the
    # same files as base64 attachments: runs interleaved, median wall time.
    print("\n100 x 100 KB uuencoded in the body text / as base64 attachments "
          "(parcelrun, median of %d runs)" % repeats)
    res = {"uu100x100KB": [], "b64100x100KB": []}
    for _ in range(repeats):
        for name in res:
            res[name].append(timed(parcelrun_argv(env["KV_HOME"], tmp, env["KV_BENCH_" + name])))
            check_status(tmp, name)
    w = {k: statistics.median(x[0] for x in v) for k, v in res.items()}
    r = {k: max(x[1] for x in v) for k, v in res.items()}
    print("uuencoded %8.3f s (%.1f MB)  base64 %8.3f s (%.1f MB)  uuencoded / base64 %.2f" %
          (w["uu100x100KB"], r["uu100x100KB"], w["b64100x100KB"], r["b64100x100KB"],
           w["uu100x100KB"] / w["b64100x100KB"]))


def parallel(parcelrun_argv, check_status, env, tmp, work):
    # 16 users at once: 16 copies of the home (each with its own user
    # directory, status and lock), the same mailbox behind them.
    msgid = env["KV_BENCH_100x1MB"]
    homes = []
    for i in range(16):
        h = os.path.join(work, "home%02d" % i)
        shutil.copytree(env["KV_HOME"], h, symlinks=True)
        homes.append((h, tmp.replace(env["KV_HOME"], h, 1)))
    alone = timed(parcelrun_argv(homes[0][0], homes[0][1], msgid))
    check_status(homes[0][1], "100x1MB")
    t0 = time.monotonic()
    procs = [subprocess.Popen(parcelrun_argv(h, t, msgid), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for h, t in homes]
    total = 0.0
    for p in procs:
        _, status, ru = os.wait4(p.pid, 0)
        if status != 0:
            sys.exit("a parallel run failed")
        total += ru.ru_maxrss / 1024.0
    wall = time.monotonic() - t0
    for h, t in homes:
        check_status(t, "100x1MB (parallel)")
    print("\n16 users at once, 100 x 1 MB each: total peak RSS %.1f MB, wall %.3f s"
          " (one run alone %.3f s, %.1f MB; 16 at once / one alone %.2f)" %
          (total, wall, alone[0], alone[1], wall / alone[0]))


if __name__ == "__main__":
    main()
