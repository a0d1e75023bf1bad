#!/usr/bin/python3
"""Peak resident memory of one wordbridge process for hostile form bodies.

    bench/wordbridge_peakrss.py PATH/TO/wordbridge [SOURCE_DIR]

Runs the program once per body as a web server would (CGI environment, the
body on standard input, no session cookie) in a throwaway home made from the
source tree's data/, and prints the child's peak RSS next to the body size
and the ratio of the two.  The figure comes from /usr/bin/time (Debian's
"time" package), a small launcher: a child started straight from this
(larger) Python process would be given Python's high-water mark at exec.

The bodies are the largest the program accepts (10 MiB): all '&', "a&"
pairs, "a=&" pairs, multipart parts of one empty field each, and as a
reference one field holding the whole body.
The home has no databases: a body that decodes ends with the database
code (-10022) right after decoding, which is the step measured here.
"""
import os
import shutil
import subprocess
import sys
import tempfile

MIB = 1024 * 1024
BODY = 10 * MIB


def make_home(src, top):
    home = os.path.join(top, "home")
    shutil.copytree(os.path.join(src, "data", "kvwmllocal"), os.path.join(home, "kvwmllocal"))
    os.makedirs(os.path.join(home, "kvwmldata", "share", "tmp"))
    shutil.copy(os.path.join(src, "data", "kvwmldata", "app"), os.path.join(home, "kvwmldata", "app"))
    return home


def run(program, home, body, content_type):
    top = os.path.dirname(home)
    inp = os.path.join(top, "body")
    out = os.path.join(top, "answer")
    with open(inp, "wb") as f:
        f.write(body)
    env = {
        "PATH": "/usr/bin:/bin",
        "REQUEST_METHOD": "POST",
        "CONTENT_TYPE": content_type,
        "CONTENT_LENGTH": str(len(body)),
        "SCRIPT_FILENAME": os.path.join(home, "wordbridge.cgi"),
    }
    rssfile = os.path.join(top, "rss")
    with open(inp, "rb") as fi, open(out, "wb") as fo:
        code = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rssfile, program],
                              stdin=fi, stdout=fo, env=env).returncode
    with open(rssfile) as f:
        rss_kb = int(f.read().split()[-1])
    with open(out, "rb") as f:
        answer = f.read()
    errorno = b""
    if b"<errorno>" in answer:
        errorno = answer.split(b"<errorno>", 1)[1].split(b"<", 1)[0]
    return rss_kb / 1024.0, code, errorno.decode()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    src = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    urlenc = "application/x-www-form-urlencoded"
    boundary = b"----kvpeak"
    part = b"--" + boundary + b'\r\nContent-Disposition: form-data; name="a"\r\n\r\n\r\n'
    end = b"--" + boundary + b"--\r\n"
    tiny = part * ((BODY - len(end)) // len(part)) + end
    multipart = "multipart/form-data; boundary=" + boundary.decode()
    bodies = [
        ("one field of 10 MiB", b"body=" + b"x" * (BODY - 5), urlenc),
        ("10 MiB of '&'", b"&" * BODY, urlenc),
        ("'a&' pairs", b"a&" * (BODY // 2), urlenc),
        ("'a=&' pairs", (b"a=&" * (BODY // 3 + 1))[:BODY], urlenc),
        ("tiny multipart fields", tiny, multipart),
    ]
    with tempfile.TemporaryDirectory() as top:
        home = make_home(src, top)
        print("%-22s %10s %10s %8s %6s %8s" % ("body", "bytes", "peak MB", "x body", "exit", "errorno"))
        for name, body, content_type in bodies:
            rss, code, errorno = run(program, home, body, content_type)
            print("%-22s %10d %10.1f %8.2f %6d %8s" % (name, len(body), rss, rss * MIB / len(body), code, errorno))
    return 0


if __name__ == "__main__":
    sys.exit(main())
