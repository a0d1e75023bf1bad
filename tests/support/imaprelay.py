#!/usr/bin/python3
"""A scripted IMAP peer: a relay between a client and a real IMAP server
that rewrites the server's answer to one kind of command.

    imaprelay.py DIR TARGET_PORT MATCH ACTION [TIMES]

Listens on 127.0.0.1 (the port is written to DIR/port once ready) and
passes every connection on to 127.0.0.1:TARGET_PORT.  The first TIMES
commands (default 1; 0 for every one) whose text after the tag matches the
regular expression MATCH (case-insensitive) get their whole answer, from
the first byte after the command up to and including its tagged line,
rewritten by ACTION:

  nil            every literal of the answer becomes NIL
  empty          every literal becomes an empty literal {0}
  short          every literal keeps its first half (count rewritten)
  no             only the tagged line: TAG NO [EXPUNGEISSUED] ...
  bad            only the tagged line: TAG BAD ...
  ok             only the tagged line: TAG OK (the untagged data dropped)
  drop           nothing more: both connections are closed
  cut:N          the answer up to N bytes into its last literal (N < 0: -N
                 bytes before its end), then both connections are closed
  trickle:S      the answer as it is, one byte every S seconds
  delay:S        the answer as it is, whole, after S seconds
  answer:TEXT    TEXT instead (\\r\\n for line ends, {tag} for the tag)
  sub:RE=>REPL   re.sub(RE, REPL) over the answer's bytes

Each rewritten exchange is recorded as DIR/req-NNNN.bin (the command line).
Stopped by SIGKILL or SIGTERM from the test that started it.
"""
import re
import socket
import sys
import threading
import time

from httppeers import listen, record

LITERAL = re.compile(rb"\{(\d+)\+?\}\r\n$")


class Rule:
    def __init__(self, match, action, times):
        self.match = re.compile(match.encode(), re.I)
        self.action = action
        self.left = times if times > 0 else -1
        self.count = 0
        self.lock = threading.Lock()

    def take(self, command):
        with self.lock:
            if self.left == 0 or not self.match.search(command):
                return False
            if self.left > 0:
                self.left -= 1
            self.count += 1
            return True


def read_item(f):
    """One line of the peer with its literal, if any: (line, literal)."""
    line = f.readline()
    if not line:
        return None, None
    m = LITERAL.search(line)
    if m:
        return line, f.read(int(m.group(1)))
    return line, None


def rewrite(action, tag, items):
    """Bytes sent instead of the answer items [(line, literal)]."""
    if action in ("nil", "empty", "short"):
        out = b""
        for line, lit in items:
            if lit is None:
                out += line
                continue
            m = LITERAL.search(line)
            head = line[:m.start()]
            if action == "nil":
                # The text after the literal starts the rest of the line.
                out += head + b"NIL"
                continue
            keep = b"" if action == "empty" else lit[:len(lit) // 2]
            out += head + b"{%d}\r\n" % len(keep) + keep
        return out
    if action == "no":
        return tag + b" NO [EXPUNGEISSUED] Some of the requested messages no longer exist\r\n"
    if action == "bad":
        return tag + b" BAD Error in IMAP command\r\n"
    if action == "ok":
        return tag + b" OK Fetch completed\r\n"
    if action.startswith("answer:"):
        text = action[7:].replace("\\r\\n", "\r\n").replace("{tag}", tag.decode())
        return text.encode()
    if action.startswith("sub:"):
        pattern, _, repl = action[4:].partition("=>")
        raw = b"".join(line + (lit or b"") for line, lit in items)
        return re.sub(pattern.encode(), repl.encode(), raw)
    return b"".join(line + (lit or b"") for line, lit in items)


class Connection:
    def __init__(self, client, target, rule, record):
        self.client = client
        self.server = socket.create_connection(("127.0.0.1", target))
        self.rule = rule
        self.record = record
        # Every command sent on and not yet answered, in order: its tag and
        # whether its answer is rewritten.  Commands may be pipelined; the
        # server answers them in order.
        self.pending = []
        # The server asked the client to go on ("+"): the client's next line
        # goes on the command under way (a literal or an AUTHENTICATE step).
        self.go_ahead = False
        self.lock = threading.Lock()

    def close(self):
        for s in (self.client, self.server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def client_to_server(self):
        f = self.client.makefile("rb")
        try:
            continued = False  # the line goes on a command after its literal
            while True:
                line = f.readline()
                if not line:
                    break
                m = LITERAL.search(line)
                with self.lock:
                    continued = continued or self.go_ahead
                    self.go_ahead = False
                if not continued:
                    tag, _, rest = line.partition(b" ")
                    rewritten = not m and self.rule.take(rest.rstrip(b"\r\n"))
                    with self.lock:
                        self.pending.append((tag, rewritten))
                    if rewritten:
                        self.record(line.rstrip(b"\r\n"))
                # The line goes first: a synchronising literal follows only
                # after the server's go-ahead.
                self.server.sendall(line)
                if m:
                    self.server.sendall(f.read(int(m.group(1))))
                continued = bool(m)
        except OSError:
            pass
        self.close()

    def server_to_client(self):
        f = self.server.makefile("rb")
        items = []
        try:
            while True:
                line, lit = read_item(f)
                if line is None:
                    break
                with self.lock:
                    tag, rewritten = self.pending[0] if self.pending else (None, False)
                if tag is not None and line.startswith(tag + b" ") and not rewritten:
                    with self.lock:
                        self.pending.pop(0)
                if line.startswith(b"+"):
                    with self.lock:
                        self.go_ahead = True
                if not rewritten or line.startswith(b"+"):
                    self.client.sendall(line + (lit or b""))
                    continue
                items.append((line, lit))
                if not line.startswith(tag + b" "):
                    continue
                with self.lock:
                    self.pending.pop(0)
                action = self.rule.action
                answer, items = items, []
                if action == "drop":
                    break
                if action.startswith("delay:"):
                    time.sleep(float(action[6:]))
                    self.client.sendall(b"".join(l + (x or b"") for l, x in answer))
                    continue
                if action.startswith("cut:"):
                    raw, end = b"", 0
                    for l, x in answer:
                        raw += l
                        if x is not None:
                            n = int(action[4:])
                            end = len(raw) + (n if n >= 0 else len(x) + n)
                        raw += x or b""
                    self.client.sendall(raw[:end])
                    break
                if action.startswith("trickle:"):
                    pause = float(action[8:])
                    for b in b"".join(l + (x or b"") for l, x in answer):
                        self.client.sendall(bytes([b]))
                        time.sleep(pause)
                    continue
                self.client.sendall(rewrite(action, tag, answer))
        except OSError:
            pass
        self.close()


def main():
    d, target, match, action = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    times = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    rule = Rule(match, action, times)

    def record_command(command):
        record(d, command)

    ls = listen(d)
    while True:
        c, _ = ls.accept()
        try:
            conn = Connection(c, target, rule, record_command)
        except OSError:
            c.close()
            continue
        threading.Thread(target=conn.client_to_server, daemon=True).start()
        threading.Thread(target=conn.server_to_client, daemon=True).start()


if __name__ == "__main__":
    main()
