#!/usr/bin/python3
"""The look of received HTML mail before and after the sanitiser, judged by
headless Chromium.

    htmlbrowser_css.py CASES RESULTS

CASES holds one line a mail: "ROW<TAB>SOURCE-HEX<TAB>MARKUP-HEX" (SOURCE the
mail as received, MARKUP what the sanitiser made of it for display).  The
source is shown as a page of its own; the markup inside the element that
holds the mail on display (added here when the markup does not bring it),
in a page with a header and footer of the front end's.  Every element of
the mail with a "data-probe" attribute is compared: its text, colour,
background, font, display and width.  No other host is reached.

RESULTS gets one line a difference: "ROW<TAB>TEXT".
"""
import os
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

LOOK = ['color', 'backgroundColor', 'backgroundImage', 'fontFamily', 'fontSize', 'fontWeight',
        'fontStyle', 'display', 'width', 'visibility', 'textDecorationLine']

PROBE = '''
return Array.from(document.querySelectorAll('[data-probe]')).map(function (e) {
    var s = getComputedStyle(e), r = {text: e.innerText};
    %s.forEach(function (k) { r[k] = s[k]; });
    return r;
});
''' % repr(LOOK)


def main():
    cases, results = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix='kvcss.')
    o = webdriver.ChromeOptions()
    o.binary_location = '/usr/bin/chromium'
    for a in ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync',
              '--disable-extensions', '--window-size=1000,800', '--user-data-dir=' + work + '/profile',
              # a document loaded in place of another keeps the frame's
              # renderer objects (the page cannot tell; less CPU a load)
              '--disable-features=RenderDocument',
              '--host-resolver-rules=MAP * ~NOTFOUND']:
        o.add_argument(a)
    d = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=o)
    d.set_page_load_timeout(30)
    found = []
    try:
        for line in open(cases, encoding='utf-8'):
            row, src, markup = line.rstrip('\n').split('\t')
            src = bytes.fromhex(src).decode('utf-8')
            markup = bytes.fromhex(markup).decode('utf-8')
            if 'id="kvwmlmail"' not in markup:
                markup = '<div id="kvwmlmail">' + markup + '</div>'
            looks = []
            for name, body in (('before', src),
                               ('after', '<div id="fe-header">Mail</div>' + markup +
                                '<div id="fe-footer"><a href="/logout">Log out</a></div>')):
                path = os.path.join(work, name + '.html')
                with open(path, 'w', encoding='utf-8') as f:
                    f.write('<!DOCTYPE html><html><head><meta charset="utf-8"></head>'
                            '<body style="margin:0">' + body + '</body></html>')
                d.get('file://' + path)
                looks.append(d.execute_script(PROBE))
            before, after = looks
            if not before or len(before) != len(after):
                found.append('%s\tprobes: %d before, %d after' % (row, len(before), len(after)))
                continue
            for i, (b, a) in enumerate(zip(before, after)):
                for k in ['text'] + LOOK:
                    if b.get(k) != a.get(k):
                        found.append('%s\tprobe %d %s: %r before, %r after' % (row, i, k, b.get(k), a.get(k)))
    finally:
        d.quit()
        shutil.rmtree(work, ignore_errors=True)
    with open(results, 'w', encoding='utf-8') as f:
        for x in found:
            f.write(x + '\n')


if __name__ == '__main__':
    main()
