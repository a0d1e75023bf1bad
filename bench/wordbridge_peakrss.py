#!/usr/bin/python3
"""Peak resident memory of one wordbridge request, against its bound.

    bench/wordbridge_peakrss.py PATH/TO/wordbridge [SOURCE_DIR]

Runs the program once per body as a web server would (CGI environment, the
body on standard input, the session cookie of a logged-in user) in a
throwaway home made from the source tree's data/: settings, the common
database with the user u1 and his private database, a session file, and the
settings naming a local stand-in of the translation service
(tests/support/httppeers.py over TLS, with a throwaway CA made by openssl).
So every "translate" body is decoded, encoded into the outgoing form, posted
to the service and its answer relayed: the whole request is measured.

The figure comes from /usr/bin/time (Debian's "time" package), a small
launcher: a child started straight from this (larger) Python process would
be given Python's high-water mark at exec.  Each row prints the peak RSS,
the bound (4 x body + 16 MiB) and whether the run stayed within it (a run
that did not end with exit code 0 and a known outcome counts as over), and
the outcome (the service's answer relayed, or the error number).

The bodies are the largest the program accepts (10 MiB).  The translate
bodies hold one text field "body" filling the rest, url-encoded and
multipart, made of ASCII letters, Japanese UTF-8 (url-encoded as a browser
sends it), '+', raw 0xff bytes and '!': the shapes whose outgoing form is up
to three times the text; two of them again with the largest answer the
client keeps (16 MiB).  The decoding shapes (all '&', "a&" pairs, "a=&"
pairs, multipart parts of one empty field each) make as many fields as the
body allows.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
BODY = 10 * MIB
# The largest answer body the client keeps (HTTP_ANSWER_MAX).
ANSWER_MAX = 16 * MIB
API_ID = "bench-account"
USER = "u1"
SESSION = ("20261217", "07", "0000000042")


def scramble(plain):
    """The stored scrambled form of a text (rotation 0 for every byte)."""
    out = bytearray()
    for p in plain.encode():
        first = 0x40 | (p & 0x0F)
        out.append(first)
        out.append(0x40 | (p >> 4))
        if first & 1:
            out.append(ord("Q"))
    return bytes(out)


def url_encode(data):
    keep = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    return "".join(chr(c) if c in keep else "%%%02X" % c for c in data)


def make_ca(top):
    d = os.path.join(top, "ca")
    os.makedirs(d)
    newkey = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda args: subprocess.run(["openssl"] + args, cwd=d, check=True,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run(["req", "-x509"] + newkey + ["-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                     "-subj", "/CN=bench CA",
                                     "-addext", "basicConstraints=critical,CA:TRUE",
                                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    with open(os.path.join(d, "leaf.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run(["req"] + newkey + ["-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=localhost"])
    run(["x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext"])
    return [os.path.join(d, n) for n in ("ca.pem", "leaf.pem", "leaf.key")]


def start_service(src, top, cert, key):
    d = os.path.join(top, "service")
    os.makedirs(d)
    log = open(os.path.join(d, "peer.log"), "wb")
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(src, "tests", "support", "httppeers.py"),
                             "service", d, cert, key], stdin=subprocess.DEVNULL, stdout=log,
                            stderr=log)
    for _ in range(200):
        if os.path.exists(os.path.join(d, "port")):
            with open(os.path.join(d, "port")) as f:
                return proc, d, int(f.read())
        time.sleep(0.05)
    proc.kill()
    raise RuntimeError("the service stand-in did not start")


def make_home(src, top, port):
    home = os.path.join(top, "home")
    share = os.path.join(home, "kvwmldata", "share")
    shutil.copytree(os.path.join(src, "data", "kvwmllocal"), os.path.join(home, "kvwmllocal"))
    os.makedirs(os.path.join(share, "db"))
    os.makedirs(os.path.join(share, "tmp"))
    with open(os.path.join(src, "data", "kvwmldata", "app"), "rb") as f:
        app = b"".join(l for l in f.read().splitlines(True) if not l.startswith(b"translate"))
    app += (b"translateapiid=%s\r\ntranslatehost=localhost:%d\r\ntranslatetimeout=60\r\n"
            % (API_ID.encode(), port))
    with open(os.path.join(home, "kvwmldata", "app"), "wb") as f:
        f.write(app)
    for name in ("kvwmlcom", "kvwmlpri"):
        with open(os.path.join(src, "data", "schema", name + ".sql")) as f:
            db = sqlite3.connect(os.path.join(share, "db", name + ".db"))
            db.executescript(f.read())
            if name == "kvwmlcom":
                db.execute("insert into VOVER_TBL000000000011 (ID, COL000000001, COL000000002, "
                           "COL000000004) values ('u1', 'User One', 'user1', 'u1@example.test')")
                db.commit()
            db.close()
    shutil.copy(os.path.join(share, "db", "kvwmlpri.db"), os.path.join(share, "db", "kvwmlpri%s.db" % USER))
    date, minute, number = SESSION
    sdir = os.path.join(share, "session", date, minute)
    os.makedirs(sdir)
    with open(os.path.join(sdir, number), "wb") as f:
        f.write(b"userid=" + USER.encode() + b"\r\npwd=" + scramble("mailpw") + b"\r\n")
    return home, url_encode(scramble(date + minute + number))


def run(program, home, cookie, cafile, body, content_type):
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
        "HTTP_COOKIE": "kvwmlsid=" + cookie,
        "SSL_CERT_FILE": cafile,
    }
    rssfile = os.path.join(top, "rss")
    with open(inp, "rb") as fi, open(out, "wb") as fo:
        code = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rssfile, program],
                              stdin=fi, stdout=fo, env=env).returncode
    with open(rssfile) as f:
        rss_kb = int(f.read().split()[-1])
    with open(out, "rb") as f:
        answer = f.read()
    if b"<errorno>" in answer:
        outcome = "error " + answer.split(b"<errorno>", 1)[1].split(b"<", 1)[0].decode()
    elif b"<status>ok</status>" in answer or answer.startswith(b"Content-Type: text/xml;charset=utf-8\r\n\r\n<r>"):
        outcome = "relayed"
    else:
        outcome = "?"
    return rss_kb / 1024.0, code, outcome


def url_body(unit):
    # A letter last: the decoder trims blanks ('+') from the end of a value.
    head = b"cmd=translate&wb_lp=ja%7Cen&body="
    n = (BODY - len(head) - 1) // len(unit)
    return head + unit * n + b"x"


def multipart_body(boundary, unit):
    def field(name, value):
        return (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="' + name +
                b'"\r\n\r\n' + value + b"\r\n")
    head = field(b"cmd", b"translate") + field(b"wb_lp", b"ja|en")
    head += b"--" + boundary + b'\r\nContent-Disposition: form-data; name="body"\r\n\r\n'
    end = b"\r\n--" + boundary + b"--\r\n"
    n = (BODY - len(head) - len(end)) // len(unit)
    return head + unit * n + end


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    src = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    urlenc = "application/x-www-form-urlencoded"
    boundary = b"----kvpeak"
    multipart = "multipart/form-data; boundary=" + boundary.decode()
    japanese = "今日は良い天気です".encode()
    part = b"--" + boundary + b'\r\nContent-Disposition: form-data; name="a"\r\n\r\n\r\n'
    end = b"--" + boundary + b"--\r\n"
    bodies = [
        ("url ASCII", url_body(b"x"), urlenc),
        ("url ASCII, 16 MiB answer", url_body(b"x"), urlenc),
        ("url raw 0xff, 16 MiB answer", url_body(b"\xff"), urlenc),
        ("url Japanese UTF-8", url_body(url_encode(japanese).encode()), urlenc),
        ("url '+'", url_body(b"+"), urlenc),
        ("url raw 0xff", url_body(b"\xff"), urlenc),
        ("url '!'", url_body(b"!"), urlenc),
        ("multipart ASCII", multipart_body(boundary, b"x"), multipart),
        ("multipart Japanese", multipart_body(boundary, japanese), multipart),
        ("multipart '+'", multipart_body(boundary, b"+"), multipart),
        ("multipart raw 0xff", multipart_body(boundary, b"\xff"), multipart),
        ("multipart '!'", multipart_body(boundary, b"!"), multipart),
        ("10 MiB of '&'", b"&" * BODY, urlenc),
        ("'a&' pairs", b"a&" * (BODY // 2), urlenc),
        ("'a=&' pairs", (b"a=&" * (BODY // 3 + 1))[:BODY], urlenc),
        ("tiny multipart fields", part * ((BODY - len(end)) // len(part)) + end, multipart),
    ]
    with tempfile.TemporaryDirectory() as top:
        cafile, cert, key = make_ca(top)
        service, sdir, port = start_service(src, top, cert, key)
        try:
            home, cookie = make_home(src, top, port)
            print("%-28s %10s %9s %9s %7s %5s %s" % ("body", "bytes", "peak MiB", "bound MiB", "within",
                                                     "exit", "outcome"))
            over = 0
            for name, body, content_type in bodies:
                answer = os.path.join(sdir, "answer")
                if "16 MiB answer" in name:
                    with open(answer, "wb") as f:
                        f.write(b"<r>" + b"a" * (ANSWER_MAX - 7) + b"</r>")
                rss, code, outcome = run(program, home, cookie, cafile, body, content_type)
                if os.path.exists(answer):
                    os.remove(answer)
                bound = (4.0 * len(body) + 16 * MIB) / MIB
                within = rss <= bound and code == 0 and outcome != "?"
                over += not within
                print("%-28s %10d %9.1f %9.1f %7s %5d %s" % (name, len(body), rss, bound,
                                                             "yes" if within else "NO", code, outcome))
                for f in os.listdir(sdir):
                    if f.startswith("req-"):
                        os.remove(os.path.join(sdir, f))
        finally:
            service.kill()
            service.wait()
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
