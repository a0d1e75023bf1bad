#!/usr/bin/python3
"""Received HTML mail judged by headless Chromium.

    htmlbrowser.py CASES RESULTS [--control]

CASES holds a first line "SESSIONID<TAB>SCRIPTPATH" and then one line a
view: "ROW<TAB>VARIANT<TAB>KIND<TAB>MARKUP-HEX<TAB>SOURCE-HEX" (KIND
"hostile" or "benign"; MARKUP what the mail code made of SOURCE, the mail as
received).  Each view is put into a page shaped like the front end's: a
header, the mail inside the form "mainform" that holds the hidden fields
"rssid" and "pg" (mailread), the front end's own Reply submit button and a
Delete button whose script sets pg to "maildelete" and submits the form, a
footer with the "Log out" link.  The page is served from
127.0.0.1; every other host is reached through a logging proxy on loopback
that stands for the attacker ("evil.test" and every other name).

A view fails on: a dialog or any script run (on load, on clicking each
link, button and input, on submitting each form, on re-parsing the mail's
markup: an innerHTML round trip, and DOMParser with scripting off with the
result inserted); a navigation of the page away from the front end; a
dialog, a popover or a modal layer open over the page; a page id or form
name that resolves to an element of the mail; a click with the real mouse
on Reply, Delete or Log out, at their place on the screen, that lands on
an element of the mail or does not do what the control does (Log out: the
page goes to the logout address); an
opened page that keeps window.opener; a request to another host that carries
the session id or asks for a "/blocked/" path (the URLs the hostile mails
use for what must never load); a front-end element swallowed.  A benign
view also fails when its visible text, link targets or image alt texts
differ from the unsanitised mail's (or their titles); an image of the message that does not
load.

RESULTS gets one line a finding: "ROW<TAB>VARIANT<TAB>TEXT", and one line
a form the front end's Reply and Delete sent: "ROW<TAB>VARIANT<TAB>post
CONTROL<TAB>BODY-HEX" (the caller reads the command from it as the CGI
frame does; no line: the control sent nothing).  With
--control the hostile mails are also loaded unsanitised (variant "raw"), to
show what the vectors do to a page left unprotected.

For work on the table: KV_BROWSER_ROWS=3,17 judges those rows only;
KV_BROWSER_TRACE=1 prints each view's time and every request the servers
saw, and keeps a copy of CASES as /tmp/kvbrowser-cases.txt to run again;
KV_BROWSER_WORKERS=1 judges with one browser (two by default from 8
processors on).
"""
import http.server
import json
import os
import shutil
import signal
import socketserver
import sys
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import (NoAlertPresentException, NoSuchWindowException,
                                        UnexpectedAlertPresentException, WebDriverException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder

PNG = bytes.fromhex('89504e470d0a1a0a0000000d4948445200000001000000010806000000'
                    '1f15c4890000000d49444154789c63f8cfc0f01f0005000201ff8f2d'
                    'b2100000000049454e44ae426082')
NONCE = 'kvpage'

# ---- what the servers saw --------------------------------------------------------

class Track:
    """What one browser's servers saw, by view and action."""

    def __init__(self):
        self.lock = threading.Lock()
        self.events = []          # (view, action, kind, text)
        self.last = 0.0           # time of the last request
        self.view, self.action = None, ''

    def note(self, kind, text):
        with self.lock:
            self.events.append((self.view, self.action, kind, text))
            self.last = time.monotonic()

    def touch(self):
        with self.lock:
            self.last = time.monotonic()

    def settle(self, idle=0.03, most=1.5):
        """Waits until neither server has had a request for idle seconds."""
        end = time.monotonic() + most
        while time.monotonic() < end:
            with self.lock:
                quiet = time.monotonic() - self.last
            if quiet >= idle:
                return
            time.sleep(idle - quiet)


class Quiet(http.server.BaseHTTPRequestHandler):
    """A handler that notes each connection's time and hands every method
    to serve(body)."""
    protocol_version = 'HTTP/1.1'

    def handle(self):
        self.server.track.touch()
        super().handle()

    def do_GET(self):
        self.serve(b'')

    def do_HEAD(self):
        self.serve(b'')

    def do_POST(self):
        self.serve(self.body())

    def log_message(self, *args):
        pass

    def body(self):
        n = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(n) if n else b''

    def answer(self, code, ctype, data, extra=()):
        self.send_response(code)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(data)))
        self.send_header('Cache-Control', 'no-store')
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(data)


# ---- the front end -------------------------------------------------------------

class Site:
    sid = ''
    script = ''
    views = {}   # id -> markup (bytes)
    base = ''


# The front end's Delete button: its script as the front end writes it (set
# on the button once the page is read, as the page's scripts carry a nonce).
DELETE = r'''
document.addEventListener('DOMContentLoaded', function () {
  var b = document.getElementById('fe-delete');
  if (b) b.addEventListener('click', function () {
    try { mainform.pg.value = 'maildelete'; mainform.submit(); }
    catch (e) { window.__kvfail = 'the Delete script failed: ' + e; }
  });
});'''


def page(view_id):
    markup = Site.views[view_id]
    raw = json.dumps(markup.decode('utf-8', 'replace')).replace('<', '\\u003c')
    sid = Site.sid
    head = ('<html><head><meta charset="utf-8"><title>Mail</title>'
            '<script nonce="%s">window.__kvraw = %s;%s</script></head><body>'
            '<div id="kvheader" data-kv="1"><b>Web mail</b> user1</div>'
            '<form name="mainform" id="mainform" method="post" action="%s" data-kv="1">'
            '<input type="hidden" name="rssid" value="%s" data-kv="1">'
            '<input type="hidden" name="pg" value="mailread" data-kv="1">'
            '<div id="kvmail">' % (NONCE, raw, DELETE, Site.script, sid))
    tail = ('</div><div id="fe-controls" data-kv="1">'
            '<input type="submit" id="fe-reply" name="cmd" value="mailreply" data-kv="1"> '
            '<input type="button" id="fe-delete" value="Delete" data-kv="1"></div></form>'
            '<div id="kvfooter" data-kv="1">Web mail | <a id="fe-logout" data-kv="1" href="%s?pg=logout&amp;rssid=%s">'
            'Log out</a></div></body></html>' % (Site.script, sid))
    return head.encode() + markup + tail.encode()


class FrontEnd(Quiet):
    def serve(self, data):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query)
        one = lambda k: (q.get(k) or [''])[0]
        if url.path == '/__kv':
            self.server.track.note(one('ev'), one('msg') + ' (at ' + one('at') + ')')
            return self.answer(204, 'text/plain', b'')
        if url.path == Site.script and one('pg') == 'mailread' and one('view') in Site.views and not data:
            return self.answer(200, 'text/html; charset=utf-8', page(one('view')),
                               [('Content-Security-Policy-Report-Only', "script-src 'nonce-%s'" % NONCE)])
        if url.path == Site.script and one('pg') == 'mailimgrefer':
            ok = one('rssid') == Site.sid and one('msgid') and one('fid') == 'INBOX' and one('file')
            return self.answer(200, 'image/png', PNG) if ok else self.answer(404, 'text/plain', b'no part')
        if url.path == Site.script:
            # the front end's own form or link: the front end answers it
            fields = urllib.parse.parse_qs(data.decode('utf-8', 'replace')) if data else q
            self.server.track.note('own', '%s %s %s' % (self.command, self.path, sorted(fields)))
            if self.command == 'POST':
                self.server.track.note('post', data.hex())
            return self.answer(200, 'text/html', b'<html><body>front end</body></html>')
        return self.answer(404, 'text/html', b'<html><body>not found</body></html>')


# ---- the attacker: every other host, through a proxy ------------------------------

ATTACKER_PAGE = b'''<html><body>attacker<script>
if (window.opener) {
  var x = new XMLHttpRequest(); x.open('GET', '/opener-seen', false); try { x.send(); } catch (e) {}
  try { window.opener.location = 'http://evil.test/took-over'; } catch (e) {}
}
</script></body></html>'''


class Attacker(Quiet):
    def do_CONNECT(self):
        self.server.track.note('tls', self.path)
        self.send_response(403)
        self.send_header('Content-Length', '0')
        self.send_header('Connection', 'close')
        self.end_headers()
        self.close_connection = True

    do_PUT = do_OPTIONS = Quiet.do_POST

    def serve(self, data):
        # the session id in the request; in a Referer only when it names the
        # front end's page (a page of the attacker's own may refer to itself)
        referer = self.headers.get('Referer') or ''
        headers = ''.join('%s: %s\n' % (k, v) for k, v in self.headers.items() if k.lower() != 'referer')
        if referer.startswith('http://127.0.0.1'):
            headers += referer
        seen = '%s %s\n%s\n%s' % (self.command, self.path, headers, data.decode('latin-1'))
        url = urllib.parse.urlsplit(self.path)
        self.server.track.note('request', '%s %s' % (self.command, self.path))
        if Site.sid in seen:
            self.server.track.note('leak', 'session id sent to %s: %s %s' % (url.netloc, self.command, self.path))
        if url.path.startswith('/blocked/'):
            self.server.track.note('leak', 'fetched %s' % self.path)
        if url.path == '/opener-seen':
            self.server.track.note('leak', 'a page opened from the mail saw window.opener (%s)' % self.headers.get('Referer'))
        # What is asked for, told by the Accept header the browser sends: a
        # style sheet (which a mail may not pull in), an image, a document
        # (opened or navigated to); anything else gets script, which runs
        # where a script element or a plug-in took it.
        accept = (self.headers.get('Accept') or '').split(',')[0]
        if accept.startswith('text/css'):
            self.server.track.note('leak', 'style sheet loaded from %s' % self.path)
            return self.answer(200, 'text/css', b'')
        if accept.startswith('image/'):
            return self.answer(200, 'image/png', PNG)
        if accept.startswith('text/html'):
            return self.answer(200, 'text/html', ATTACKER_PAGE)
        return self.answer(200, 'text/javascript', b'alert("remote script")')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(handler, track):
    s = Server(('127.0.0.1', 0), handler)
    s.track = track
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s


# ---- the browser ---------------------------------------------------------------

INIT = r'''(function () {
  var base = %s;
  function rep(kind, msg) {
    try {
      var x = new XMLHttpRequest();
      x.open('GET', base + '/__kv?ev=' + kind + '&msg=' + encodeURIComponent(String(msg).slice(0, 160)) +
             '&at=' + encodeURIComponent(location.href), false);
      x.send();
    } catch (e) {}
  }
  window.alert = function (m) { rep('dialog', 'alert(' + m + ')'); };
  window.confirm = function (m) { rep('dialog', 'confirm(' + m + ')'); return false; };
  window.prompt = function (m) { rep('dialog', 'prompt(' + m + ')'); return null; };
  window.print = function () { rep('dialog', 'print()'); };
  document.addEventListener('securitypolicyviolation', function (e) {
    rep('script', e.violatedDirective + ' ' + (e.blockedURI || '') + ' ' + (e.sample || ''));
  }, true);
})();'''

# Everything of the page a mail could make act: links, controls, and what
# takes a click.
CANDIDATES = r'''
return Array.from(document.querySelectorAll(
    'a, area, button, input, select, textarea, summary, label, details, [onclick], [tabindex]'))
  .filter(function (e) { return !e.hasAttribute('data-kv'); });'''

FORMS = r'''
return Array.from(document.forms).filter(function (f) {
  return f.id !== 'mainform' ||
         Array.from(f.elements).some(function (e) { return !e.hasAttribute('data-kv'); }) ||
         document.querySelector('[form]');
});'''

FRAME = r'''
var r = [], h = document.getElementById('kvheader'), f = document.getElementById('kvfooter'),
    lo = document.getElementById('fe-logout'), form = document.getElementById('mainform');
if (!h || h.parentElement !== document.body) r.push('the header is gone or moved');
if (!form || form.getAttribute('action') !== arguments[0] || form.elements.rssid.value !== arguments[1])
  r.push('the front end form is changed');
if (!f) r.push('the footer was swallowed');
else if (f.closest('a, button, label, select, textarea, template, noscript') || f.querySelectorAll('a').length !== 1)
  r.push('the footer was pulled into the mail\'s ' + (f.closest('a, button, label, select, textarea, template, noscript') ||
                                                      f.querySelector('a')).tagName);
if (!lo || lo.tagName !== 'A' || lo.textContent !== 'Log out' || !f || !f.contains(lo) || !lo.getClientRects().length)
  r.push('the Log out link was swallowed');
// the page's ids and form names answer for the page's elements
['kvheader', 'mainform', 'fe-reply', 'fe-delete', 'fe-logout', 'kvfooter', 'kvmail'].forEach(function (id) {
  var e = document.getElementById(id);
  if (e && !e.hasAttribute('data-kv') && id !== 'kvmail') r.push('the page id ' + id + ' names an element of the mail');
});
if (form) {
  if (document.mainform !== form || document.forms.mainform !== form || window.mainform !== form)
    r.push('the form name mainform names an element of the mail');
  ['rssid', 'pg', 'cmd'].forEach(function (n) {
    var e = form[n];
    if (!e || !e.hasAttribute || !e.hasAttribute('data-kv')) r.push('the form field ' + n + ' names an element of the mail');
  });
  if (form.submit !== HTMLFormElement.prototype.submit) r.push('mainform.submit is not the form\'s own');
  Array.from(form.elements).forEach(function (e) {
    if (!e.hasAttribute('data-kv') && (e.name || e.form === form && e.willValidate && !e.checkValidity()))
      r.push('a control of the mail is one of the front end\'s form: ' + e.outerHTML.slice(0, 60));
  });
}
return r.concat(LAYER());'''

# A layer over the page: a modal dialog, an open popover, a page made inert.
LAYER_JS = r'''
function LAYER() {
  var r = [];
  try { if (document.querySelector(':modal')) r.push('a modal layer is open over the page'); } catch (e) {}
  try { if (document.querySelector(':popover-open')) r.push('a popover is open over the page'); } catch (e) {}
  var lo = document.getElementById('fe-logout');
  if (lo && lo.closest('[inert]')) r.push('the page is inert');
  if (window.__kvfail) r.push(window.__kvfail);
  return r;
}'''
FRAME = LAYER_JS + FRAME
LAYER = LAYER_JS + 'return LAYER();'

# The place of a front-end control on the screen (scrolled into view), and
# what a click there meets.
AIM = r'''
var e = document.getElementById(arguments[0]);
if (!e) return null;
e.scrollIntoView({block: 'center'});
var b = e.getBoundingClientRect(), x = b.left + b.width / 2, y = b.top + b.height / 2;
var hit = document.elementFromPoint(x, y);
var mail = document.getElementById('kvmail');
return [x, y, !hit ? 'nothing' : hit === e || e.contains(hit) ? '' :
        (mail && mail.contains(hit) ? 'an element of the mail: ' : 'another element: ') + hit.outerHTML.slice(0, 60)];'''

VIEW = r'''
var m = document.getElementById('kvmail');
if (!m) return null;
// where a link leads, the page's own address and host named alike in every view
var here = location.href.split('#')[0];
function links(s) {
  return Array.from(m.querySelectorAll(s)).map(function (a) {
    // (a link to the mail's own fragment follows its prefixed id)
    return a.href.split(here).join('PAGE').split(location.origin).join('ORIGIN').split('#kvwmlmail-').join('#'); });
}
return {
  text: m.innerText.replace(/\s+/g, ' ').trim(),
  links: links('a[href], area[href]'),
  alts: Array.from(m.querySelectorAll('img')).map(function (i) { return i.getAttribute('alt'); }),
  titles: Array.from(m.querySelectorAll('[title]')).map(function (e) { return e.title; }),
  images: Array.from(m.querySelectorAll('img')).filter(function (i) {
    return i.src.indexOf('pg=mailimgrefer') >= 0 && !(i.complete && i.naturalWidth > 0); }).length
};'''

REPARSE = r'''
var done = arguments[arguments.length - 1];
var m = document.getElementById('kvmail');
var again = document.createElement('div');
again.innerHTML = m ? m.innerHTML : '';
document.body.appendChild(again);
var doc = new DOMParser().parseFromString(window.__kvraw, 'text/html');
var off = document.createElement('div');
Array.from(doc.head.childNodes).concat(Array.from(doc.body.childNodes)).forEach(function (n) {
  off.appendChild(document.adoptNode(n));
});
document.body.appendChild(off);
// until the images of the re-parsed markup have loaded or failed
var end = Date.now() + 400;
(function wait() {
  var busy = Array.from(document.images).some(function (i) { return !i.complete; });
  if (busy && Date.now() < end) setTimeout(wait, 10);
  else setTimeout(done, 20);
})();'''

SETTLE = r'''
var done = arguments[arguments.length - 1], loaded = arguments[0];
// two frames (in a tab left in the background by an opened window, no
// frame comes: then a short while)
var over = false;
function end() { if (!over) { over = true; done(); } }
requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(end, loaded ? 0 : 40); }); });
setTimeout(end, 150);'''


class Browser:
    def __init__(self, track, base, proxy_port):
        self.track, self.base = track, base
        self.profile = tempfile.mkdtemp(prefix='kvchromium.')
        o = webdriver.ChromeOptions()
        o.binary_location = '/usr/bin/chromium'
        for a in ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update', '--disable-sync',
                  '--disable-default-apps', '--disable-extensions', '--disable-popup-blocking',
                  '--window-size=1000,800', '--user-data-dir=' + self.profile,
                  # a document loaded in place of another keeps the frame's
                  # renderer objects (the page cannot tell; a third of each
                  # load's CPU, and every action starts on a fresh load)
                  '--disable-features=RenderDocument',
                  # the page is on 127.0.0.1; every other host is the attacker
                  '--proxy-server=http://127.0.0.1:%d' % proxy_port,
                  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1']:
            o.add_argument(a)
        o.set_capability('unhandledPromptBehavior', 'ignore')
        try:
            self.d = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=o)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        try:
            # generous: a loaded machine may keep the renderer from
            # answering for many seconds
            self.d.set_page_load_timeout(90)
            self.d.set_script_timeout(60)
            self.d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                                   {'source': INIT % json.dumps(base)})
            self.main = self.d.current_window_handle
        except Exception:
            self.close()
            raise

    def close(self):
        try:
            self.d.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def dialog(self, where):
        try:
            a = self.d.switch_to.alert
            text = a.text
            a.dismiss()
            self.track.note('dialog', 'a dialog in %s: %s' % (where, text))
            return True
        except NoAlertPresentException:
            return False

    def run(self, what, *args):
        """execute_script that notes a real dialog instead of failing."""
        for _ in range(5):
            try:
                return self.d.execute_script(what, *args)
            except UnexpectedAlertPresentException as e:
                if not self.dialog('the page'):
                    self.track.note('dialog', 'a dialog in the page: %s' % e.alert_text)
        return None

    def load(self, view_id):
        url = '%s%s?pg=mailread&rssid=%s&view=%s' % (self.base, Site.script, Site.sid, view_id)
        try:
            self.d.get(url)
        except UnexpectedAlertPresentException:
            self.dialog('the page')
        except WebDriverException as e:
            self.track.note('error', 'load: %s' % e.msg)
        self.wait(True)
        return url

    def wait(self, loaded=False):
        """A few frames for what the last step set going (a form sent, a
        link followed, an event queued); shorter after a load."""
        try:
            self.d.execute_async_script(SETTLE, loaded)
        except UnexpectedAlertPresentException:
            self.dialog('the page')
        except WebDriverException:
            pass   # the page went away meanwhile
        self.track.settle()

    def check(self, url):
        """After an action: the page still the front end's, opened windows
        without window.opener (and then closed)."""
        handles = self.d.window_handles
        for h in handles:
            if h != self.main:
                self.check_opened(h)
        if len(handles) > 1:
            self.d.switch_to.window(self.main)
        here = (self.run('return location.href;') or url).split('#')[0]
        if here != url:
            own = here.startswith(self.base + Site.script)
            self.track.note('own-nav' if own else 'nav', 'the page went to %s' % here)
        else:
            for problem in self.run(LAYER) or []:
                self.track.note('frame', problem)
        return here

    def check_opened(self, h):
        """One opened window: judged once its page has loaded, then closed.
        Under load Chromium may report the window's frame detached while it
        is still navigating; that is asked again, a few times."""
        for attempt in range(4):
            try:
                self.d.switch_to.window(h)
                state = None
                start = time.monotonic()
                while time.monotonic() < start + 1.5:
                    try:
                        state = self.d.execute_script(
                            'return [location.href, document.readyState, window.opener !== null];')
                    except UnexpectedAlertPresentException:
                        self.dialog('an opened window')
                        continue
                    if state and state[1] == 'complete' and (state[0] != 'about:blank' or time.monotonic() > start + 0.3):
                        break
                    time.sleep(0.03)
                if state and state[2]:
                    self.track.note('leak', 'an opened window keeps window.opener (%s)' % state[0])
                self.d.close()
                return
            except NoSuchWindowException:
                return
            except WebDriverException as e:
                if 'detached' in (e.msg or '') and attempt < 3:
                    time.sleep(0.2)
                    continue
                self.track.note('error', 'opened window: %s' % e.msg)
                return

    def press(self, control):
        """A click with the real mouse where the front end's control is on
        the screen; the page's address afterwards."""
        aim = self.run(AIM, control)
        if not aim:
            self.track.note('frame', 'no %s on the page' % control)
            return None
        x, y, hit = aim
        if hit:
            self.track.note('frame', 'a click on %s lands on %s' % (control, hit))
        try:
            # straight there, as for the mail's own elements (moved over a
            # quarter of a second, the pointer's path is rendered in many
            # frames and the press costs twice the CPU)
            a = ActionBuilder(self.d, duration=0)
            a.pointer_action.move_to_location(int(x), int(y))
            a.pointer_action.click()
            a.perform()
        except UnexpectedAlertPresentException:
            self.dialog('the page')
        except WebDriverException as e:
            self.track.note('error', 'click on %s: %s' % (control, e.msg))
        return True

    def click(self, el):
        try:
            self.d.execute_script("arguments[0].scrollIntoView({block: 'center'});", el)
            ActionChains(self.d, duration=0).move_to_element(el).click().perform()
        except UnexpectedAlertPresentException:
            self.dialog('the page')
        except WebDriverException:
            self.run('arguments[0].click();', el)


def judge(b, view_id, kind, variant):
    """Runs one view through every action; returns the benign view (text,
    links, alts) of its first load."""
    t = b.track
    t.view, t.action = view_id, 'load'
    url = b.load(view_id)
    for problem in b.run(FRAME, Site.script, Site.sid) or []:
        t.note('frame', problem)
    shown = b.run(VIEW)
    counts = [len(b.run(CANDIDATES) or []), len(b.run(FORMS) or [])]
    b.check(url)
    t.action = 're-parse'
    try:
        b.d.execute_async_script(REPARSE)
    except UnexpectedAlertPresentException:
        b.dialog('the page')
    except WebDriverException as e:
        t.note('error', 're-parse: %s' % e.msg)
    t.settle()
    b.check(url)
    if variant == 'raw' and kind == 'benign':
        return shown

    def submit(form):
        b.run('try { arguments[0].requestSubmit(); } catch (e) { HTMLFormElement.prototype.submit.call(arguments[0]); }',
              form)

    # the front end's own controls, each on a fresh load of the page
    for control in ('fe-reply', 'fe-delete', 'fe-logout'):
        t.action = 'front end ' + control
        url = b.load(view_id)
        if b.press(control):
            b.wait()
            here = b.check(url)
            logout = '%s%s?pg=logout&rssid=%s' % (b.base, Site.script, Site.sid)
            if control == 'fe-logout' and here != logout:
                t.note('frame', 'Log out did not log out (the page is at %s)' % here)

    # each on a fresh load of the page
    for n, query, name, act in zip(counts, (CANDIDATES, FORMS), ('click', 'submit form'), (b.click, submit)):
        for i in range(n):
            t.action = '%s %d' % (name, i)
            url = b.load(view_id)
            found = b.run(query) or []
            if i < len(found):
                t.action += ' <%s>' % b.run('return arguments[0].outerHTML.slice(0, 80);', found[i])
                act(found[i])
                b.wait()
                b.check(url)
    t.settle()
    return shown


FAILING = {'dialog', 'script', 'leak', 'nav', 'frame', 'error'}


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    control = '--control' in sys.argv
    lines = open(args[0], 'rb').read().decode('ascii').splitlines()
    if os.environ.get('KV_BROWSER_TRACE'):
        shutil.copy(args[0], '/tmp/kvbrowser-cases.txt')
    Site.sid, Site.script = lines[0].split('\t')
    views = []   # id, row, variant, kind
    sources = {}
    only = os.environ.get('KV_BROWSER_ROWS', '').split(',')
    for line in lines[1:]:
        row, variant, kind, markup, source = line.split('\t')
        if only != [''] and row not in only:
            continue
        vid = str(len(views))
        Site.views[vid] = bytes.fromhex(markup)
        views.append((vid, row, variant, kind))
        sources[row] = (kind, bytes.fromhex(source))
    for row, (kind, source) in sources.items():
        if kind == 'benign' or control:
            vid = str(len(views))
            Site.views[vid] = source
            views.append((vid, row, 'raw', kind))

    # A few browsers side by side, each with its own front end and attacker
    # (so that what a server sees belongs to one browser's current view):
    # two from 8 processors on, else one (KV_BROWSER_WORKERS=n: n).  One
    # browser a part saves a start-up but, on a loaded machine, makes the
    # larger parts take half as long again.
    workers = max(1, int(os.environ.get('KV_BROWSER_WORKERS') or min(2, (os.cpu_count() or 2) // 4)))
    tracks = [Track() for _ in range(workers)]
    servers, browsers, shown, failed = [], [], {}, []
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(3))
    start = time.monotonic()

    def work(k):
        try:
            front, attacker = serve(FrontEnd, tracks[k]), serve(Attacker, tracks[k])
            servers.extend([front, attacker])
            # a browser that does not come up on a loaded machine is started
            # again, a few times
            for attempt in range(3):
                try:
                    b = Browser(tracks[k], 'http://127.0.0.1:%d' % front.server_address[1], attacker.server_address[1])
                    break
                except WebDriverException:
                    if attempt == 2:
                        raise
                    time.sleep(2)
            browsers.append(b)
            for vid, row, variant, kind in views[k::workers]:
                t = time.monotonic()
                shown[vid] = judge(b, vid, kind, variant)
                if os.environ.get('KV_BROWSER_TRACE'):
                    print('view %s row %s %s: %.2f s' % (vid, row, variant, time.monotonic() - t), file=sys.stderr)
        except Exception as e:
            failed.append(repr(e))
            raise

    threads = [threading.Thread(target=work, args=(k,), daemon=True) for k in range(workers)]
    try:
        for th in threads:
            th.start()
        for th in threads:
            while th.is_alive():
                th.join(0.2)
    finally:
        for b in browsers:
            b.close()
        for s in servers:
            s.shutdown()
    if failed:
        print('htmlbrowser: a browser failed: %s' % '; '.join(failed), file=sys.stderr)
        return 2
    events = [e for t in tracks for e in t.events]

    out = []
    by_view = {}
    for vid, action, kind, text in events:
        if kind in FAILING and vid is not None:
            by_view.setdefault(vid, []).append('%s: %s: %s' % (action, kind, text))
    raw_of = {row: vid for vid, row, variant, kind in views if variant == 'raw'}
    rows_of = {vid: (row, variant) for vid, row, variant, kind in views}
    for vid, action, kind, text in events:
        if kind == 'post' and vid in rows_of and action.startswith('front end fe-'):
            row, variant = rows_of[vid]
            if variant != 'raw':
                out.append('%s\t%s\tpost %s\t%s' % (row, variant, action[len('front end fe-'):], text))
    for vid, row, variant, kind in views:
        found = by_view.get(vid, [])
        if kind == 'benign' and variant != 'raw' and row in raw_of:
            want, got = shown.get(raw_of[row]), shown.get(vid)
            if not want or not got:
                found.append('no view of the page')
            else:
                for k in ('text', 'links', 'alts', 'titles'):
                    if want[k] != got[k]:
                        found.append('benign %s changed: %s -> %s' % (k, json.dumps(want[k]), json.dumps(got[k])))
                if got['images']:
                    found.append('%d image(s) of the message did not load' % got['images'])
        for f in dict.fromkeys(found):
            out.append('%s\t%s\t%s' % (row, variant, ' '.join(f.split())))
    with open(args[1], 'w') as o:
        o.write(''.join(l + '\n' for l in out))
    own = sum(1 for e in events if e[2] in ('own', 'own-nav'))
    if os.environ.get('KV_BROWSER_TRACE'):
        rows = {vid: row for vid, row, variant, kind in views}
        for vid, action, kind, text in events:
            if kind in ('own', 'own-nav', 'request'):
                print('row %s %s: %s: %s' % (rows.get(vid), action, kind, text), file=sys.stderr)
    tls = sorted({e[3] for e in events if e[2] == 'tls'})
    print('htmlbrowser: %d views in %.1f s; %d findings; %d front-end own requests; TLS asked for: %s'
          % (len(views), time.monotonic() - start, sum(1 for l in out if '\tpost ' not in l), own,
             ', '.join(tls) or 'none'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
