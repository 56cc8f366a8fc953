#!/usr/bin/env python3
"""Writes the sample mail folder used by ./scripts/run-main.sh and the end-to-end tests.

The messages are our own; run this again only to change them. Output: samples/.
"""
import base64, os, struct, zlib
from email.message import EmailMessage
from email.headerregistry import Address
from email.utils import format_datetime
from datetime import datetime, timezone
from email import policy

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'samples')
mbox = os.path.join(root, 'Mail', 'V2', 'Mailboxes', 'Samples.mbox',
                    '6F1C2A90-3B7D-4E11-9C55-2D0A7B4E8F31', 'Data', 'Messages')
loose = os.path.join(root, 'loose')
os.makedirs(mbox, exist_ok=True)
os.makedirs(loose, exist_ok=True)


def png(w, h, rgb):
    raw = b''.join(b'\x00' + bytes(rgb) * w for _ in range(h))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def tiny_pdf(text):
    stream = f'BT /F1 24 Tf 72 720 Td ({text}) Tj ET'.encode()
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>',
            b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
            b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R '
            b'/Resources << /Font << /F1 5 0 R >> >> >>',
            b'<< /Length ' + str(len(stream)).encode() + b' >>\nstream\n' + stream + b'\nendstream',
            b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
    out = b'%PDF-1.4\n'
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += f'{i} 0 obj\n'.encode() + o + b'\nendobj\n'
    xref = len(out)
    out += f'xref\n0 {len(objs)+1}\n0000000000 65535 f \n'.encode()
    for off in offsets:
        out += f'{off:010d} 00000 n \n'.encode()
    out += f'trailer\n<< /Size {len(objs)+1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n'.encode()
    return out


TRAILER = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
           b'<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
           b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
           b'<plist version="1.0">\n<dict>\n\t<key>date-received</key>\n\t<integer>1372928703</integer>\n'
           b'\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n</plist>\n')


def emlx(path, raw):
    with open(path, 'wb') as f:
        f.write(str(len(raw)).encode() + b'\n' + raw + TRAILER)


def base(subject, when, sender=('Ada Lindqvist', 'ada@example.org')):
    m = EmailMessage(policy=policy.SMTP)
    m['From'] = Address(sender[0], addr_spec=sender[1])
    m['To'] = [Address('Ben Okafor', addr_spec='ben@example.net'), Address(addr_spec='team@example.net')]
    m['Cc'] = Address('Chiara Rossi', addr_spec='chiara@example.com')
    m['Subject'] = subject
    m['Date'] = format_datetime(when)
    m['Message-ID'] = f'<{abs(hash(subject)) % 10**12}@example.org>'
    return m


d = lambda *a: datetime(*a, tzinfo=timezone.utc)

# 1. An HTML newsletter with a picture referenced through cid:, plus a plain-text alternative.
m = base('Harbour Notes: July issue', d(2013, 7, 4, 9, 5, 3))
m.set_content('Harbour Notes\n\nThe summer timetable starts on Monday.\n')
m.add_alternative('''<html><head><title>Harbour Notes</title>
<style>body{font-family:sans-serif} .hero{background:#0b4f6c;color:#fff;padding:16px}</style></head>
<body><div class="hero"><h1>Harbour Notes</h1><p>July issue</p></div>
<p>The summer timetable starts on <b>Monday</b>. Ferries leave every 40 minutes.</p>
<p><img src="cid:map@harbour" alt="map" width="120" height="80"></p>
<table border="1"><tr><th>Route</th><th>First</th></tr><tr><td>North pier</td><td>06:40</td></tr></table>
</body></html>''', subtype='html')
m.get_payload()[1].add_related(png(120, 80, (11, 79, 108)), 'image', 'png', cid='<map@harbour>',
                               filename='map.png')
emlx(os.path.join(mbox, '101.emlx'), m.as_bytes())

# 2. Plain text with CRLF line ends and non-ASCII text.
m = base('Grüße aus Köln — Protokoll', d(2014, 1, 15, 17, 30, 0))
m.set_content('Hallo zusammen,\n\nanbei das Protokoll vom Mittwoch. Nächster Termin: 22. Januar.\n\n'
              'Viele Grüße\nAda\n')
emlx(os.path.join(mbox, '102.emlx'), m.as_bytes().replace(b'\r\n', b'\n').replace(b'\n', b'\r\n'))

# 3. Attachments: a picture, a PDF, a text file and two files of the same name.
m = base('Quarterly figures', d(2013, 12, 31, 23, 59, 59))
m.set_content('Hi Ben,\n\nthe figures are attached.\n\nAda\n')
m.add_attachment(png(64, 48, (200, 60, 40)), maintype='image', subtype='png', filename='chart.png')
m.add_attachment(tiny_pdf('Quarterly figures'), maintype='application', subtype='pdf', filename='report.pdf')
m.add_attachment('region,total\nnorth,12\nsouth,9\n', filename='totals.csv')
m.add_attachment('first copy\n', filename='notes.txt')
m.add_attachment('second copy\n', filename='notes.txt')
emlx(os.path.join(mbox, '103.emlx'), m.as_bytes())

# 4. HTML in a legacy character set declared in the head.
m = base('Café menu for Friday', d(2015, 5, 8, 12, 0, 0), sender=('Élodie Martin', 'elodie@example.fr'))
html = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">'
        '<title>Menu</title></head><body><h2>Menu du vendredi</h2>'
        '<ul><li>Crème brûlée</li><li>Soupe à l\'oignon</li><li>Café noir — 2 €</li></ul></body></html>')
m.set_content(html.replace('—', '-').replace('€', 'EUR').encode('iso-8859-1'), maintype='text',
              subtype='html', cte='quoted-printable')
m.replace_header('Content-Type', 'text/html; charset="iso-8859-1"')
with open(os.path.join(loose, 'cafe-menu.eml'), 'wb') as f:
    f.write(m.as_bytes())

# 5. CJK subject and body.
m = base('会議の議事録 / 会议纪要', d(2016, 2, 29, 3, 4, 5), sender=('山田 花子', 'hanako@example.jp'))
m.set_content('皆様\n\n本日の会議の議事録を送ります。\n各位：附上今天的会议纪要。\n\n山田\n')
with open(os.path.join(loose, 'cjk-minutes.eml'), 'wb') as f:
    f.write(m.as_bytes())

# 6. No subject, no date header (the date then comes from the Received header).
raw = (b'Received: from mx.example.org by mail.example.net; Tue, 9 Apr 2019 08:15:00 +0000\n'
       b'From: Ada Lindqvist <ada@example.org>\nTo: ben@example.net\n'
       b'MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n'
       b'A message without a subject or a date header.\n')
with open(os.path.join(loose, 'no-subject.eml'), 'wb') as f:
    f.write(raw)
print('samples written to', os.path.normpath(root))
