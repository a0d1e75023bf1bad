#!/usr/bin/python3
"""Loopback peers of the HTTP client tests.

  httppeers.py service DIR CERT KEY     HTTPS stand-in of the translation service
  httppeers.py service DIR              the same over plain HTTP
  httppeers.py proxy DIR CAFILE [USER:PASSWORD]
                                        HTTP proxy for absolute-URL requests

Both listen on 127.0.0.1 on a port of the system's choice, write it to
DIR/port once listening, and record every request they read, byte for byte,
as DIR/req-NNNN.bin (written under a work name and renamed into place).

The service answers as DIR/mode says (read for every request; "ok" when
there is none): a word and an optional number.
  ok            200, DIR/answer (or a small XML text) with Content-Length
  nolength      200 without Content-Length, the end of the stream ends it
                (over TLS a close_notify ends it, as for every mode below
                that does not say otherwise)
  status N      status N with a small body
  empty         200 with an empty body
  malformed     bytes that are no HTTP answer
  headcut       the connection ends inside the header
  truncated     Content-Length 100 more than the body that is sent
  slow N        waits N seconds, then answers as "ok"
  drop          closes without answering
  huge N        200 with a body of N bytes (default 17 MiB)
  nul           200 with a body that holds NUL bytes
  drip N        the "ok" answer one byte every N ms (default 500)
  endless N     a status line, then header lines without end, one every N
                ms (0: as fast as the client reads); gives up after 60 s
  cut           200 without Content-Length, the first half of the body,
                then the TCP connection ends without a TLS close_notify
  nonotify      the "ok" answer whole, then the TCP connection ends
                without a TLS close_notify
  keepopen      the "ok" answer whole, then the connection stays open
                until the client closes it (at most 180 s)
  overlong N    the "ok" body whole under "Content-Length: N" (default 4),
                then the connection stays open as for keepopen
  badlength V   the "ok" body under "Content-Length: V", V as written
                (-1, +9, 9abc, ...)
  twolengths    the "ok" body under two Content-Length headers, its length
                and one more
  samelengths   the "ok" body under two equal Content-Length headers
  longheader N  the "ok" answer with its Content-Length, after a header
                line "X-Pad: ", N times "a", "Content-Length: 4" (a line
                longer than a client's line buffer, cut by it after N + 7
                bytes or just before its CR LF)
The proxy answers 407 without the right Proxy-Authorization, 400 for a
request line without an absolute URL, 502 when the target cannot be
reached; otherwise it fetches the URL itself (over TLS with CAFILE for
https://) and relays the answer unchanged.
"""
import base64
import os
import socket
import ssl
import sys
import threading
import time

DEFAULT_XML = (b'<?xml version="1.0" encoding="utf-8"?>\n'
               b'<result><status>ok</status><text>translated</text></result>\n')

counter_lock = threading.Lock()
counter = [0]


def record(d, data):
    with counter_lock:
        counter[0] += 1
        n = counter[0]
    work = os.path.join(d, ".req-%04d.tmp" % n)
    with open(work, "wb") as f:
        f.write(data)
    os.rename(work, os.path.join(d, "req-%04d.bin" % n))


def listen(d):
    """A socket listening on 127.0.0.1, its port written to d/port."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    with open(os.path.join(d, ".port.tmp"), "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(os.path.join(d, ".port.tmp"), os.path.join(d, "port"))
    return listener


def read_request(conn):
    """The raw request (head and body as announced), or None."""
    data = bytearray()
    while data.find(b"\r\n\r\n", max(0, len(data) - 65536 - 3)) < 0:
        chunk = conn.recv(65536)
        if not chunk:
            return bytes(data) or None
        data += chunk
    head, _, rest = bytes(data).partition(b"\r\n\r\n")
    rest = bytearray(rest)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = int(value.strip())
            except ValueError:
                length = 0
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + bytes(rest)


class Abort(Exception):
    """Ends the connection without a TLS close_notify."""


def close(conn, orderly=True):
    """Ends the connection; over TLS an orderly end sends close_notify (and
    waits briefly for the client's), otherwise TCP ends under the TLS layer
    and the client sees no close_notify."""
    if isinstance(conn, ssl.SSLSocket):
        if orderly:
            try:
                conn.settimeout(2)
                conn = conn.unwrap()
            except (OSError, ValueError):
                pass  # a client that has gone away is no failure here
        else:
            conn = socket.socket(fileno=conn.detach())
    try:
        conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    conn.close()


def read_mode(d):
    """The mode word and its argument: a number, or for badlength the text."""
    try:
        with open(os.path.join(d, "mode")) as f:
            words = f.read().split()
    except OSError:
        words = []
    if not words:
        return "ok", None
    if len(words) < 2:
        return words[0], None
    return words[0], (words[1].encode() if words[0] == "badlength" else int(words[1]))


def answer_body(d):
    try:
        with open(os.path.join(d, "answer"), "rb") as f:
            return f.read()
    except OSError:
        return DEFAULT_XML


def head(status, text, length=None):
    """A status line and header; length is a number, or a list of the raw
    values of one Content-Length line each."""
    h = b"HTTP/1.0 %d %s\r\nContent-Type: text/xml;charset=utf-8\r\n" % (status, text)
    if length is not None:
        for value in (length if isinstance(length, list) else [b"%d" % length]):
            h += b"Content-Length: " + value + b"\r\n"
    return h + b"\r\n"


def wait_for_close(conn, seconds=180):
    """Keeps the connection open until the client ends it."""
    conn.settimeout(seconds)
    try:
        while conn.recv(4096):
            pass
    except (OSError, ssl.SSLError):
        pass


def serve_service(conn, d):
    req = read_request(conn)
    if req is None:
        return
    record(d, req)
    mode, arg = read_mode(d)
    if mode == "slow":
        time.sleep(arg if arg is not None else 5)
        mode = "ok"
    if mode == "ok":
        body = answer_body(d)
        conn.sendall(head(200, b"OK", len(body)) + body)
    elif mode == "nolength":
        conn.sendall(head(200, b"OK") + answer_body(d))
    elif mode == "status":
        body = b"<html>failure</html>\n"
        conn.sendall(head(arg or 500, b"Failure", len(body)) + body)
    elif mode == "empty":
        conn.sendall(head(200, b"OK", 0))
    elif mode == "malformed":
        conn.sendall(b"\x00\x01garbage that is no answer\r\n\r\n<xml/>")
    elif mode == "headcut":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Ty")
    elif mode == "truncated":
        body = answer_body(d)
        conn.sendall(head(200, b"OK", len(body) + 100) + body)
    elif mode == "drop":
        pass
    elif mode == "huge":
        size = arg if arg is not None else 17 * 1024 * 1024
        conn.sendall(head(200, b"OK", size))
        block = b"x" * 65536
        sent = 0
        while sent < size:
            n = min(len(block), size - sent)
            conn.sendall(block[:n])
            sent += n
    elif mode == "nul":
        body = b"<r>a\x00b\x00\x00c</r>\n"
        conn.sendall(head(200, b"OK", len(body)) + body)
    elif mode == "drip":
        body = answer_body(d)
        for b in head(200, b"OK", len(body)) + body:
            conn.sendall(bytes([b]))
            time.sleep((arg if arg is not None else 500) / 1000.0)
    elif mode == "endless":
        conn.sendall(b"HTTP/1.0 200 OK\r\n")
        end = time.time() + 60
        n = 0
        while time.time() < end:
            n += 1
            conn.sendall(b"X-Filler-%d: %s\r\n" % (n, b"f" * 40))
            if arg:
                time.sleep(arg / 1000.0)
    elif mode == "cut":
        body = answer_body(d)
        conn.sendall(head(200, b"OK") + body[:len(body) // 2])
        raise Abort()
    elif mode == "nonotify":
        body = answer_body(d)
        conn.sendall(head(200, b"OK", len(body)) + body)
        raise Abort()
    elif mode in ("keepopen", "overlong"):
        body = answer_body(d)
        length = len(body) if mode == "keepopen" else (arg if arg is not None else 4)
        conn.sendall(head(200, b"OK", length) + body)
        wait_for_close(conn)
    elif mode == "badlength":
        conn.sendall(head(200, b"OK", [arg or b""]) + answer_body(d))
    elif mode == "longheader":
        body = answer_body(d)
        pad = b"X-Pad: " + b"a" * (arg or 0) + b"Content-Length: 4\r\n"
        h = head(200, b"OK", len(body))
        conn.sendall(h[:h.index(b"\r\n") + 2] + pad + h[h.index(b"\r\n") + 2:] + body)
    elif mode in ("twolengths", "samelengths"):
        body = answer_body(d)
        second = len(body) + (1 if mode == "twolengths" else 0)
        conn.sendall(head(200, b"OK", [b"%d" % len(body), b"%d" % second]) + body)


def serve_proxy(conn, d, cafile, credentials):
    req = read_request(conn)
    if req is None:
        return
    record(d, req)
    head_bytes, _, body = req.partition(b"\r\n\r\n")
    lines = head_bytes.split(b"\r\n")
    if credentials is not None:
        want = b"Basic " + base64.b64encode(credentials)
        got = [l.partition(b":")[2].strip() for l in lines[1:]
               if l.partition(b":")[0].strip().lower() == b"proxy-authorization"]
        if got != [want]:
            msg = b"proxy authentication required\n"
            conn.sendall(b"HTTP/1.0 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(msg) + msg)
            return
    parts = lines[0].split(b" ")
    if len(parts) != 3 or not (parts[1].startswith(b"http://") or parts[1].startswith(b"https://")):
        conn.sendall(b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        return
    method, url, version = parts
    secure = url.startswith(b"https://")
    rest = url.split(b"//", 1)[1]
    hostport, slash, path = rest.partition(b"/")
    host, _, port = hostport.partition(b":")
    port = int(port) if port else (443 if secure else 80)
    out = [method + b" /" + path + b" " + version]
    out += [l for l in lines[1:] if l.partition(b":")[0].strip().lower() != b"proxy-authorization"]
    try:
        up = socket.create_connection((host.decode(), port), timeout=30)
        if secure:
            ctx = ssl.create_default_context(cafile=cafile)
            up = ctx.wrap_socket(up, server_hostname=host.decode())
        up.sendall(b"\r\n".join(out) + b"\r\n\r\n" + body)
        while True:
            chunk = up.recv(65536)
            if not chunk:
                break
            conn.sendall(chunk)
        up.close()
    except (OSError, ssl.SSLError) as e:
        msg = ("proxy could not fetch: %s\n" % e).encode()
        conn.sendall(b"HTTP/1.0 502 Bad Gateway\r\nContent-Length: %d\r\n\r\n" % len(msg) + msg)


def handle(raw, d, serve, tls):
    conn = raw
    orderly = True
    try:
        conn.settimeout(120)
        # Small writes (a dripped byte, the close_notify after the answer)
        # go out at once, as a web server sends them, not after the
        # client's delayed acknowledgement.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if tls is not None:
            conn = tls.wrap_socket(raw, server_side=True)
        serve(conn, d)
    except Abort:
        orderly = False
    except (OSError, ssl.SSLError):
        pass
    finally:
        close(conn, orderly)


def main():
    kind, d = sys.argv[1], sys.argv[2]
    tls = None
    if kind == "service":
        if len(sys.argv) >= 5:
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(sys.argv[3], sys.argv[4])

        def serve(conn, dd):
            serve_service(conn, dd)
    elif kind == "proxy":
        cafile = sys.argv[3]
        credentials = sys.argv[4].encode() if len(sys.argv) >= 5 else None

        def serve(conn, dd):
            serve_proxy(conn, dd, cafile, credentials)
    else:
        sys.exit("unknown kind " + kind)
    listener = listen(d)
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=handle, args=(raw, d, serve, tls), daemon=True).start()


if __name__ == "__main__":
    main()
