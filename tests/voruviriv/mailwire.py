#!/usr/bin/python3
# A message as it went over the wire, judged and read back independently.
# Prints "key<TAB>value" lines (CR, LF, TAB and backslash escaped), as
# tests/smtp/mailcheck.py does:
#   lines     "ok" or the first line over 998 bytes or with a bare CR or LF
#   headers   "ok" or the first header that breaks RFC 5322 / RFC 2047
#   subject, from, to, cc   read with policy=default (names "name|address;...")
#   groups:to, groups:cc    when the header holds a group: "name:addr,addr;..."
#   2047:to   the To names decoded by the RFC 2047 reader (email.header):
#             policy=default keeps the blank between two adjacent encoded
#             words of a display name, which RFC 2047 drops
#   partN     type|transfer encoding|file name|charset of leaf part N
#   textN     the decoded text of text part N; md5-N of every leaf's bytes
#   qp        "ok" or the first quoted-printable body line over 76 characters
#   defects   the parser's defect count (messages and header values)
import base64, binascii, hashlib, re, sys, email
from email import policy
from email.header import decode_header, make_header
import email.utils

def esc(s):
    return s.replace('\\', '\\\\').replace('\r', '\\r').replace('\n', '\\n').replace('\t', '\\t')

def out(k, v):
    sys.stdout.write('%s\t%s\n' % (k, esc(str(v))))

def check_lines(raw):
    if not raw.endswith(b'\r\n'):
        return 'no CR LF at the end'
    for n, line in enumerate(raw[:-2].split(b'\r\n'), 1):
        if len(line) > 998:
            return 'line %d: %d bytes' % (n, len(line))
        if b'\r' in line or b'\n' in line:
            return 'line %d: bare CR or LF' % n
    return 'ok'

ADDRESS = {'from', 'to', 'cc', 'bcc', 'reply-to', 'sender', 'disposition-notification-to'}
WORD = re.compile(rb'=\?([^?\s]*)\?([^?\s]*)\?([^?\s]*)\?=')
PHRASE_Q = re.compile(rb'^[A-Za-z0-9!*+\-/=_]*$')
TEXT_Q = re.compile(rb'^[!->@-~]*$')   # printable, no '?'
B64 = re.compile(rb'^[A-Za-z0-9+/]*={0,2}$')

def check_word(name, m, value, start, end):
    word = m.group(0)
    if len(word) > 75:
        return 'encoded word of %d characters' % len(word)
    cs, enc, text = m.group(1).decode(), m.group(2).upper(), m.group(3)
    # An encoded word stands apart: whitespace, a comment, or (in a
    # parameter) the quotes around it.
    if start > 0 and value[start - 1:start] not in (b' ', b'\t', b'(', b'"'):
        return 'encoded word joined to text before it'
    if end < len(value) and value[end:end + 1] not in (b' ', b'\t', b')', b'"'):
        return 'encoded word joined to text after it'
    if enc == b'B':
        if len(text) % 4 or not B64.match(text):
            return 'bad B text'
        data = base64.b64decode(text)
    elif enc == b'Q':
        if not (PHRASE_Q if name in ADDRESS else TEXT_Q).match(text):
            return 'Q text with characters its place does not allow: %r' % text
        data = binascii.a2b_qp(text.replace(b'_', b' '), header=False)
    else:
        return 'unknown encoding %r' % enc
    try:
        data.decode(cs, 'strict')
    except (LookupError, UnicodeDecodeError) as e:
        return 'word is not whole characters of %s: %s' % (cs, e)
    if cs.lower().startswith('iso-2022') and b'\x1b' in data:
        last = data.rfind(b'\x1b')
        if data[last:last + 3] not in (b'\x1b(B', b'\x1b(J'):
            return 'ISO-2022 word does not end in ASCII'
    return None

def header_fields(raw):
    """(name, [physical lines]) of every header of the message and its parts."""
    msg = email.message_from_bytes(raw, policy=policy.compat32)
    for part in msg.walk():
        for name, value in part.raw_items():
            data = value.encode('ascii', 'surrogateescape')
            lines = re.split(rb'\r?\n', name.encode() + b': ' + data.lstrip(b' \t'))
            yield name.lower(), lines

def check_headers(raw):
    for name, lines in header_fields(raw):
        for l in lines:
            if any(b > 0x7f for b in l):
                return '%s: 8-bit byte' % name
        for l in lines[1:]:
            if l[:1] not in (b' ', b'\t'):
                return '%s: continuation without leading blank' % name
            if not l.strip():
                return '%s: whitespace-only continuation line' % name
        for l in lines:
            if WORD.search(l) and len(l) > 76:
                return '%s: line with encoded words of %d characters' % (name, len(l))
        unfolded = b''.join(lines)[len(name) + 1:]
        for m in WORD.finditer(unfolded):
            why = check_word(name, m, unfolded, m.start(), m.end())
            if why:
                return '%s: %s' % (name, why)
        if name in ('content-type', 'content-disposition'):
            # No fold inside a quoted string.
            for l in lines:
                if l.replace(b'\\\\', b'').replace(b'\\"', b'').count(b'"') % 2:
                    return '%s: folded inside a quoted string' % name
    return 'ok'

def check_qp(msg):
    for part in leaves(msg):
        if part.get('Content-Transfer-Encoding', '').lower() == 'quoted-printable':
            for line in part.get_payload().split('\n'):
                if len(line.rstrip('\r')) > 76:
                    return '%d characters' % len(line.rstrip('\r'))
    return 'ok'

def leaves(m):
    if m.is_multipart():
        for p in m.get_payload():
            yield from leaves(p)
    else:
        yield m

def names(h):
    if h is None:
        return ''
    return ';'.join('%s|%s' % (a.display_name, a.addr_spec) for a in h.addresses)

def main():
    raw = open(sys.argv[1], 'rb').read()
    out('lines', check_lines(raw))
    out('headers', check_headers(raw))
    msg = email.message_from_bytes(raw, policy=policy.default)
    out('qp', check_qp(msg))
    old = email.message_from_bytes(raw, policy=policy.compat32)
    if old['To'] is not None:
        value = re.sub(r'\r?\n(?=[ \t])', '', old['To'])
        pairs = email.utils.getaddresses([value])
        out('2047:to', ';'.join('%s|%s' % (str(make_header(decode_header(n))) if n else '', a) for n, a in pairs))
    for k in ('To', 'Cc'):
        h = msg[k]
        if h is not None and any(g.display_name is not None for g in h.groups):
            # groups as "name:address,address" (a mailbox outside groups: ":address")
            out('groups:' + k.lower(), ';'.join('%s:%s' % (g.display_name or '', ','.join(a.addr_spec for a in g.addresses))
                                               for g in h.groups))
    defects = len(msg.defects)
    for k in ('Subject', 'From', 'To', 'Cc'):
        h = msg[k]
        if h is not None:
            defects += len(h.defects)
            out(k.lower(), str(h) if k == 'Subject' else names(h))
    for n, part in enumerate(leaves(msg), 1):
        defects += len(part.defects)
        for k in ('Content-Type', 'Content-Disposition'):
            if part[k] is not None:
                defects += len(part[k].defects)
        out('part%d' % n, '|'.join((part.get_content_type(), part.get('Content-Transfer-Encoding', ''),
                                     part.get_filename() or '', part.get_content_charset() or '')))
        data = part.get_payload(decode=True) or b''
        out('md5-%d' % n, hashlib.md5(data).hexdigest())
        if part.get_content_maintype() == 'text':
            out('text%d' % n, part.get_content())
    out('defects', defects)

try:
    main()
except Exception:
    import traceback
    out('error', traceback.format_exc())
