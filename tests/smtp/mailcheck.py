#!/usr/bin/python3
# Independent reading of a received message with Python's email package.
# Prints one "key<TAB>value" line per fact (CR, LF, TAB and backslash
# escaped): decoded headers, the multipart tree, each leaf part's type,
# transfer encoding, disposition, file name, content id and charset, the MD5
# of its decoded bytes, the decoded text of text parts, the fields of a
# disposition notification and the parser's defect count.
import re, sys, hashlib, email
from email import policy
from email.header import decode_header, make_header

def esc(s):
    return s.replace('\\', '\\\\').replace('\r', '\\r').replace('\n', '\\n').replace('\t', '\\t')

def out(k, v):
    sys.stdout.write('%s\t%s\n' % (k, esc(str(v))))

MDN = 'message/disposition-notification'

def leaves(m):
    """The message and its parts, depth first; a notification is one leaf."""
    yield m
    if m.is_multipart() and m.get_content_type() != MDN:
        for p in m.get_payload():
            yield from leaves(p)

def tree(m):
    if m.is_multipart() and m.get_content_type() != MDN:
        return m.get_content_type() + '(' + ','.join(tree(p) for p in m.get_payload()) + ')'
    return m.get_content_type()

def main():
    raw = open(sys.argv[1], 'rb').read()
    msg = email.message_from_bytes(raw, policy=policy.compat32)
    for name in ('From', 'To', 'Cc', 'Bcc', 'Subject', 'Date', 'Message-ID', 'In-Reply-To', 'References',
                 'X-Mailer', 'X-Priority', 'Disposition-Notification-To', 'MIME-Version'):
        v = msg.get(name)
        if v is not None:
            v = re.sub(r'\r?\n(?=[ \t])', '', v)
            out('header:' + name, str(make_header(decode_header(v))))

    out('structure', tree(msg))
    if msg.get_content_type() == 'multipart/report':
        out('report-type', msg.get_param('report-type'))

    defects = len(msg.defects)
    n = 0
    for part in leaves(msg):
        defects += len(part.defects)
        ct = part.get_content_type()
        if ct == MDN:
            for block in part.get_payload():
                for k in ('Final-Recipient', 'Original-Message-ID', 'Disposition'):
                    if block.get(k) is not None:
                        out('mdn:' + k, block.get(k))
            continue
        if part.is_multipart():
            continue
        n += 1
        fname = part.get_filename()
        if fname is not None:
            fname = str(make_header(decode_header(fname)))
        pname = part.get_param('name')
        if pname is not None:
            pname = str(make_header(decode_header(email.utils.collapse_rfc2231_value(pname))))
        out('part%d' % n, '|'.join(str(x) for x in (
            ct, part.get('Content-Transfer-Encoding', ''), part.get_content_disposition() or '',
            fname or '', pname or '', part.get('Content-ID', ''), part.get_content_charset() or '')))
        data = part.get_payload(decode=True) or b''
        out('md5-%d' % n, hashlib.md5(data).hexdigest())
        if ct.startswith('text/'):
            out('text%d' % n, data.decode(part.get_content_charset() or 'us-ascii', 'replace'))
    out('defects', defects)


try:
    main()
except Exception:
    import traceback
    out('error', traceback.format_exc())
