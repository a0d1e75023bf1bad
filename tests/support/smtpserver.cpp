#include "tests/support/smtpserver.h"
#include "tests/support/testsupport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace kvtest {

namespace {

// The server.  argv: directory, port, greeting name.  The directory holds
// "config" (hex-encoded lines written by the harness); accepted messages go
// to msg_NNNN.eml with msg_NNNN.env (written last, by rename), AUTH attempts
// to auth.log.  Text fields are hex so any byte survives.
const char* kServerPy = R"PY(
import sys, os, hmac, hashlib, signal, email, email.policy
import re
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING

d, port, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
users, exclude, refuse, auth_required, strict, offer8 = {}, [], [], True, False, True
for line in open(os.path.join(d, 'config')):
    k, *v = line.split()
    v = [bytes.fromhex(x).decode('utf-8', 'surrogateescape') for x in v]
    if k == 'user': users[v[0]] = v[1]
    elif k == 'exclude': exclude.append(v[0])
    elif k == 'refuse': refuse.append(v[0])
    elif k == 'noauth': auth_required = False
    elif k == 'strict': strict = True
    elif k == 'no8bitmime': offer8 = False

def hx(s):
    if isinstance(s, str): s = s.encode('utf-8', 'surrogateescape')
    return s.hex() or '-'

def note(mech, login, password, ok):
    with open(os.path.join(d, 'auth.log'), 'a') as f:
        f.write('%s %s %s %d\n' % (mech, hx(login), hx(password), 1 if ok else 0))

def authenticator(server, session, envelope, mechanism, data):
    if not isinstance(data, LoginPassword):
        return AuthResult(success=False, handled=False)
    login = data.login.decode('utf-8', 'surrogateescape')
    pw = data.password.decode('utf-8', 'surrogateescape')
    ok = login in users and users[login] == pw
    note(mechanism, login, pw, ok)
    return AuthResult(success=ok, handled=False, auth_data=login if ok else None)

# Strict mode: what a careful MTA refuses.  A line (without its CR LF) over
# 998 bytes, a CR or LF that is not part of a CR LF pair, 8-bit bytes in a
# header, or 8-bit bytes inside a part (or a container) labelled 7bit,
# quoted-printable or base64.  Returns the refusal reply or None.
SEVEN_BIT = ('7bit', 'quoted-printable', 'base64')

def has8(text):
    return any(ord(ch) > 0x7f for ch in text)

def eight_bit_inside(part):
    # The bytes parser keeps 8-bit bytes as surrogates in str values.
    if any(has8(v) for _, v in part.raw_items()):
        return True
    payload = part.get_payload()
    if isinstance(payload, list):
        return any(eight_bit_inside(p) for p in payload)
    return isinstance(payload, str) and has8(payload)

# A part and what is inside it.  nested8: inside a message/rfc822 part
# labelled 8bit or binary, where the enclosed message's headers may hold
# 8-bit bytes as well (the body was announced as 8BITMIME).
def part_refusal(part, nested8):
    if not nested8 and any(has8(v) for _, v in part.raw_items()):
        return '554 5.6.0 8-bit data in a header'
    cte = str(part.get('Content-Transfer-Encoding', '7bit')).strip().lower()
    if cte in SEVEN_BIT and eight_bit_inside(part):
        return '554 5.6.0 8-bit data in a part labelled %s' % cte
    payload = part.get_payload()
    if isinstance(payload, list):
        inner = nested8 or (part.get_content_type() == 'message/rfc822' and cte in ('8bit', 'binary'))
        for p in payload:
            why = part_refusal(p, inner)
            if why:
                return why
    return None

def strict_refusal(raw, body8):
    for line in raw.split(b'\r\n'):
        if len(line) > 998:
            return '500 5.5.2 Line too long (%d bytes)' % len(line)
        if b'\r' in line or b'\n' in line:
            return '554 5.6.0 Bare CR or LF in message'
    if not body8 and any(b > 0x7f for b in raw):
        return '554 5.6.0 8-bit data without BODY=8BITMIME'
    return part_refusal(email.message_from_bytes(raw, policy=email.policy.compat32), False)

# RFC 5321 4.1.2: Path = "<" Mailbox ">", Mailbox = Local-part "@" Domain
# (or an address literal); Local-part = Dot-string / Quoted-string.  "<Postmaster>"
# is a path of RCPT as well.
ATEXT = r"[A-Za-z0-9!#$%&'*+\-/=?^_`{|}~]+"
LOCAL = r'(?:%s(?:\.%s)*|"(?:[\x20\x21\x23-\x5b\x5d-\x7e]|\\[\x20-\x7e])*")' % (ATEXT, ATEXT)
LABEL = r'[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?'
DOMAIN = r'(?:%s(?:\.%s)*|\[[\x21-\x5a\x5e-\x7e]+\])' % (LABEL, LABEL)
PATH = re.compile(r'(?i:TO:)<(?:%s@%s|(?i:postmaster))>(?: [\x21-\x7e]+)*$' % (LOCAL, DOMAIN))

def refused(why):
    with open(os.path.join(d, 'refused.log'), 'a') as f:
        f.write(why + '\n')
    return why

class StrictSMTP(SMTP):
    async def smtp_EHLO(self, hostname):
        if offer8:
            return await super().smtp_EHLO(hostname)
        # The reply without its 8BITMIME line.
        push = self.push
        async def filtered(line):
            if line[4:].upper() != '8BITMIME':
                await push(line)
        self.push = filtered
        try:
            return await super().smtp_EHLO(hostname)
        finally:
            self.push = push

    async def smtp_MAIL(self, arg):
        if not offer8 and arg and 'BODY=8BITMIME' in arg.upper():
            return await self.push(refused('555 5.5.4 BODY=8BITMIME was not offered'))
        return await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        if strict and arg is not None and not PATH.match(arg):
            return await self.push(refused('501 5.1.3 Bad recipient address syntax'))
        return await super().smtp_RCPT(arg)

# The overrides answer HELP as the commands they stand for.
for n in ('smtp_EHLO', 'smtp_MAIL', 'smtp_RCPT'):
    for a in ('__smtp_syntax__', '__smtp_syntax_extended__', '__smtp_syntax_when__'):
        setattr(getattr(StrictSMTP, n), a, getattr(getattr(SMTP, n), a, None))

class StrictController(Controller):
    def factory(self):
        return StrictSMTP(self.handler, **self.SMTP_kwargs)

class Handler:
    def __init__(self):
        self.count = 0
        self.challenges = 0

    async def auth_CRAM__MD5(self, server, args):
        self.challenges += 1
        challenge = ('<%d.%d@%s>' % (os.getpid(), self.challenges, name)).encode()
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = answer.decode('utf-8', 'surrogateescape').rpartition(' ')
        ok = False
        if login in users:
            want = hmac.new(users[login].encode('utf-8', 'surrogateescape'), challenge, hashlib.md5).hexdigest()
            ok = hmac.compare_digest(want, digest)
        note('CRAM-MD5', login, digest, ok)
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        for r in refuse:
            if r in address:
                return '550 5.1.1 <%s>: Recipient address rejected' % address
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        if strict:
            body8 = 'BODY=8BITMIME' in [o.upper() for o in envelope.mail_options]
            why = strict_refusal(envelope.original_content or envelope.content, body8)
            if why:
                return refused(why)
        self.count += 1
        base = os.path.join(d, 'msg_%04d' % self.count)
        with open(base + '.eml', 'wb') as f:
            f.write(envelope.original_content or envelope.content)
        who = session.auth_data if isinstance(session.auth_data, str) else ''
        with open(base + '.tmp', 'w') as f:
            f.write('from %s\n' % hx(envelope.mail_from))
            for r in envelope.rcpt_tos:
                f.write('rcpt %s\n' % hx(r))
            f.write('auth %s\n' % hx(who))
            f.write('helo %s\n' % hx(session.host_name or ''))
            f.write('mailopts %s\n' % hx(' '.join(envelope.mail_options)))
        os.rename(base + '.tmp', base + '.env')
        return '250 2.0.0 Message accepted for delivery'

c = StrictController(Handler(), hostname='127.0.0.1', port=port, server_hostname=name,
               authenticator=authenticator, auth_require_tls=False,
               auth_required=auth_required, auth_exclude_mechanism=exclude,
               data_size_limit=64 * 1024 * 1024)
c.start()
signal.signal(signal.SIGTERM, lambda *a: (c.stop(), os._exit(0)))
while True:
    signal.pause()
)PY";

std::string hex(const std::string& s) {
    static const char h[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += h[c >> 4];
        out += h[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string unhex(const std::string& s) {
    std::string out;
    if (s == "-") return out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

SmtpServer::~SmtpServer() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool SmtpServer::Start(const std::vector<User>& users, const Options& options) {
    dir_ = make_temp_dir("kvsmtpd");
    if (dir_.empty()) {
        why_ = "mkdtemp";
        return false;
    }
    // The greeting names this instance, so that whatever else may have
    // taken the port meanwhile is never taken for ours.
    name_ = "kvtest-smtp-" + dir_.substr(dir_.rfind('.') + 1);
    std::string conf;
    for (const auto& u : users) conf += "user " + hex(u.name) + " " + hex(u.password) + "\n";
    for (const auto& m : options.excludeMechanisms) conf += "exclude " + hex(m) + "\n";
    for (const auto& r : options.refuseRcpt) conf += "refuse " + hex(r) + "\n";
    if (!options.authRequired) conf += "noauth\n";
    if (options.strict) conf += "strict\n";
    if (!options.offer8BitMime) conf += "no8bitmime\n";
    write_file(dir_ + "/config", conf);
    write_file(dir_ + "/server.py", kServerPy);

    ChildStart started = child_.Start(
        [&](int port) {
            return ServerChild::Command{
                "/usr/bin/python3",
                {"python3", dir_ + "/server.py", dir_, std::to_string(port), name_},
                dir_ + "/server.err",
                {}};
        },
        [&](int port) { return loopback_greeting(port).find(name_) != std::string::npos; }, 20);
    if (started == ChildStart::Ready) return true;
    why_ = started == ChildStart::NoFork     ? "fork"
           : started == ChildStart::TimedOut ? "no greeting: " + Log()
                                             : "server exited: " + Log();
    return false;
}

void SmtpServer::Stop() { child_.Stop(); }

std::vector<SmtpServer::Message> SmtpServer::Messages() const {
    std::vector<std::string> envs;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
        const std::string p = e.path().string();
        if (p.size() > 4 && p.compare(p.size() - 4, 4, ".env") == 0) envs.push_back(p);
    }
    std::sort(envs.begin(), envs.end());
    std::vector<Message> out;
    for (const auto& env : envs) {
        Message m;
        std::istringstream in(read_file(env));
        std::string key, value;
        while (in >> key >> value) {
            if (key == "from") m.mailFrom = unhex(value);
            else if (key == "rcpt") m.rcptTos.push_back(unhex(value));
            else if (key == "auth") m.authLogin = unhex(value);
            else if (key == "helo") m.helo = unhex(value);
            else if (key == "mailopts") m.mailOptions = unhex(value);
        }
        m.path = env.substr(0, env.size() - 4) + ".eml";
        m.data = read_file(m.path);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<SmtpServer::Message> SmtpServer::WaitMessages(size_t n) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto m = Messages();
        if (m.size() >= n || std::chrono::steady_clock::now() > until) return m;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<SmtpServer::Auth> SmtpServer::AuthLog() const {
    std::vector<Auth> out;
    std::istringstream in(read_file(dir_ + "/auth.log"));
    std::string mech, login, pw;
    int ok = 0;
    while (in >> mech >> login >> pw >> ok) out.push_back({mech, unhex(login), unhex(pw), ok != 0});
    return out;
}

std::vector<std::string> SmtpServer::Refusals() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_ + "/refused.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string SmtpServer::LastRefusal() const {
    const std::vector<std::string> all = Refusals();
    return all.empty() ? "" : all.back();
}

std::string SmtpServer::Log() const { return read_file(dir_ + "/server.err"); }

}  // namespace kvtest
