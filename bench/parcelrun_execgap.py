#!/usr/bin/python3
"""The gap between the exec of parcelrun and its holding back of signals.

    bench/parcelrun_execgap.py [BUILD_DIR] [RUNS]

BUILD_DIR (default build/demo) must hold mainparcelrun/parcelrun and
tests/support/kvdemo.  With the demo's home and Dovecot, parcelrun is run
RUNS times (default 40) as the front end runs it; for each run the time
from just before the execve to the moment its blocked-signal mask (SigBlk
of /proc/PID/status, polled) holds SIGTERM is taken, and the median and
largest are printed.  Then 20 runs get a SIGTERM 50 ms after the execve,
and the script counts how many died by the signal's default action (the
rest end with the cancel status).  The figures depend on the machine and
its load; the README quotes them.  CI does not run this script.
"""
import mmap
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TERM_BIT = 1 << (signal.SIGTERM - 1)


def sig_blocked(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    return int(line.split()[1], 16) & TERM_BIT != 0
    except OSError:
        pass
    return False


def start(argv, shared):
    """Forks and execs argv; the child writes the time just before its
    execve into shared.  Returns the pid."""
    pid = os.fork()
    if pid == 0:
        try:
            # The child's mask is empty: SIGTERM is not blocked before the
            # exec.
            signal.pthread_sigmask(signal.SIG_SETMASK, [])
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.dup2(devnull, 2)
            shared.seek(0)
            shared.write(struct.pack("d", time.monotonic()))
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    return pid


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/demo")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    parcelrun = os.path.join(build, "mainparcelrun/parcelrun")
    kvdemo = os.path.join(build, "tests/support/kvdemo")
    work = tempfile.mkdtemp(prefix="kvexecgap.", dir="/tmp")
    os.chmod(work, 0o755)
    helper = subprocess.Popen([kvdemo, "serve", work])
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
        os.makedirs(tmp, exist_ok=True)

        def argv():
            with open(tmp + "tmpmailattachzipcondision", "w", newline="") as c:
                c.write("msgid=%s\r\n" % env["KV_MSGID"])
            open(tmp + "tmpmailattachzipcondision.lk", "w").close()
            open(tmp + "tmpmailattachzip", "w").close()
            return [parcelrun, "mailattachzipbat", "-h", env["KV_HOME"], "-u", env["KV_USER"],
                    "-l", "ja"]

        shared = mmap.mmap(-1, 8)
        gaps = []
        for _ in range(runs):
            shared.seek(0)
            shared.write(struct.pack("d", 0.0))
            pid = start(argv(), shared)
            seen = None
            while seen is None:
                if sig_blocked(pid):
                    seen = time.monotonic()
                    break
                done, _ = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
            shared.seek(0)
            t0 = struct.unpack("d", shared.read(8))[0]
            if seen is not None:
                gaps.append((seen - t0) * 1000)
                os.waitpid(pid, 0)
        print("exec to SIGTERM held back, %d runs: median %.1f ms, largest %.1f ms" %
              (len(gaps), statistics.median(gaps), max(gaps)))

        killed = 0
        for _ in range(20):
            shared.seek(0)
            shared.write(struct.pack("d", 0.0))
            pid = start(argv(), shared)
            # The child has written its time once the parent can read it.
            while True:
                shared.seek(0)
                t0 = struct.unpack("d", shared.read(8))[0]
                if t0 > 0:
                    break
            delay = t0 + 0.050 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            os.kill(pid, signal.SIGTERM)
            _, status = os.waitpid(pid, 0)
            if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM:
                killed += 1
        print("SIGTERM 50 ms after the exec: %d of 20 died by the default action" % killed)
    finally:
        helper.send_signal(signal.SIGTERM)
        helper.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
