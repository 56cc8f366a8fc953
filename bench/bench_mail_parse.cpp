// Parses a message of about 1 MB with attachments many times and prints the median time of one
// parse (load, subject, sender, plain text and the attachment list).
#include "MailMessage.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

// Each line holds at most 76 base64 characters and ends in CRLF; e.g. 184320 bytes give 245760
// characters, so 3233 full lines and a last one of 52.
static QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// Each attachment is 180 KiB of random bytes; as base64 with CRLFs it takes 245760 + 2 × 3234 =
// 252228 bytes, so the four make about 1 MB, after some 29 KB of plain and HTML text.
static QByteArray makeMessage()
{
    QByteArray m =
        "From: \"Ann Lee\" <ann@example.com>\r\n"
        "To: bob@example.com, \"Carol\" <carol@example.org>\r\n"
        "Subject: =?UTF-8?Q?Quarterly_figures_=E2=80=93_draft?=\r\n"
        "Date: Tue, 14 Mar 2023 09:30:00 +0100\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int i = 0; i < 200; ++i)
        m += "The figures for the quarter are attached; please check them before Friday.\r\n";
    m += "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>";
    for (int i = 0; i < 200; ++i)
        m += "<p>The figures for the quarter are attached; please check them.</p>\r\n";
    m += "</body></html>\r\n--alt--\r\n";
    // A fixed seed gives the same attachment bytes on every run, so the message size and the
    // timings compare between runs.
    QRandomGenerator rng(42);
    const char *names[] = {"figures.xlsx", "scan.pdf", "photo.jpg", "notes.txt"};
    for (const char *name : names) {
        QByteArray data(180 * 1024, Qt::Uninitialized);
        // fillRange writes 32-bit words: 184320 bytes are exactly 46080 words, so no byte stays
        // uninitialized.
        rng.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        m += QByteArray("--outer\r\nContent-Type: application/octet-stream; name=\"") + name +
             "\"\r\nContent-Disposition: attachment; filename=\"" + name +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(data);
    }
    m += "--outer--\r\n";
    return m;
}

int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.eml"));
    const QByteArray message = makeMessage();
    QFile f(path);
    // A failed or short write ends the program with exit code 1 before any timing.
    if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size())
        return 1;
    f.close();

    const int runs = 300;
    std::vector<double> ms;
    ms.reserve(runs);
    int attachments = 0;
    // The first 20 of the 320 iterations are dropped, so ms ends with exactly runs = 300 values.
    for (int i = 0; i < runs + 20; ++i) {
        QElapsedTimer t;
        t.start();
        MailMessage m;
        m.loadFromFile(path);
        (void)m.subjectText();
        (void)m.senderText();
        (void)m.plainTextBody();
        attachments = m.attachmentCount();
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        if (i >= 20) // warm-up runs are not counted
            ms.push_back(elapsed);
    }
    // Once sorted, the minimum, median and 90th percentile are read by index: with 300 values
    // these are ms[0], ms[150] and ms[270].
    std::sort(ms.begin(), ms.end());
    std::printf("message: %.2f MB, %d attachments, %d parses\n", double(message.size()) / 1e6,
                attachments, runs);
    std::printf("median per parse: %.3f ms (min %.3f, 90th percentile %.3f)\n", ms[ms.size() / 2],
                ms.front(), ms[ms.size() * 9 / 10]);
    return 0;
}
