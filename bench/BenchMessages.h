/*
 * Builds synthetic test mail and measures the renderer process for the benchmarks. messageBytes
 * composes message i from headers, an HTML body, PNG figures and a CSV attachment, choosing the
 * shape by i modulo small numbers. jobArgument packs a file list into the base64 binary-plist
 * argument that vantorel takes. treeRssKb and median turn samples into figures, and pdfsUnder
 * collects the output.
 */
#pragma once
// Messages and measurements shared by the renderer's benchmarks: generated realistic messages,
// the job that renders them, and the resident memory of a process with all its children.

#include "PropertyList.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>
#include <vector>

namespace bench {

inline QString vantorelPath()
{
    // Prefers the vantorel under ../renderer beside this binary's folder, resolved to its
    // canonical path; otherwise it returns a bare name, left to be found on the search path.
    const QString beside = QCoreApplication::applicationDirPath() + "/../renderer/vantorel";
    return QFileInfo(beside).exists() ? QFileInfo(beside).canonicalFilePath() : QStringLiteral("vantorel");
}

// Draws a solid w by h image with "Figure" centred in white and encodes it as PNG into memory
// through a QBuffer.
inline QByteArray pngOf(int w, int h, QRgb colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QPainter p(&img);
    p.setPen(Qt::white);
    p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("Figure"));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray wrapped(const QByteArray &base64)
{
    QByteArray out;
    // Cuts base64 into lines of at most 76 characters, each ended by CRLF, the MIME line length;
    // 200 characters give lines of 76, 76 and 48.
    for (int i = 0; i < base64.size(); i += 76)
        out += base64.mid(i, 76) + "\r\n";
    return out;
}

inline const char *kLorem = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt "
                     "ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation. ";
inline const char *kJapanese = "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99\xE3\x82\x92\xE9\x80\x81"
                        "\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82";

// The HTML body of message i, also what Chromium is given.
inline QByteArray htmlBody(int i, bool withPictures)
{
    QByteArray rows;
    // Table length varies with i: 25 rows for i = 0, up to 44 for i = 19, repeating every 20
    // messages.
    for (int r = 0; r < 25 + i % 20; ++r)
        rows += "<tr><td style=\"padding:6px;border-bottom:1px solid #ddd\">Item " + QByteArray::number(r)
            + "</td><td style=\"padding:6px\">" + QByteArray(kLorem).left(60 + r) + "</td><td align=right>"
            + QByteArray::number(r * 17 % 1000) + ".00</td></tr>\n";
    QByteArray pictures;
    // These cid references match the Content-IDs that messageBytes gives the two PNG parts, so the
    // pictures resolve inside the message.
    if (withPictures)
        pictures = "<p><img src=\"cid:pic1@bench\" width=600 height=200></p>"
                   "<p><img src=\"cid:pic2@bench\" width=300 height=150></p>";
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
           "body{font-family:Helvetica,Arial,sans-serif;color:#222;background:#f4f4f4}"
           ".box{width:640px;margin:0 auto;background:#fff;padding:20px}h1{color:#036}</style></head>"
           "<body><div class=\"box\"><h1>Weekly report " + QByteArray::number(i) + "</h1>"
        + pictures + "<p>" + QByteArray(kLorem).repeated(3) + "</p>"
        + (i % 5 == 0 ? QByteArray("<p>") + kJapanese + "</p>" : QByteArray())
        + "<table width=\"100%\" cellspacing=0>" + rows + "</table><p>Kind regards,<br>The team</p></div></body></html>";
}

inline QByteArray messageBytes(int i)
{
    // The day cycles from 1 to 28 and the minute from 10 to 59 with i, so the dates stay valid
    // while differing between messages.
    const QByteArray date = "Date: Mon, " + QByteArray::number(1 + i % 28) + " Oct 2023 10:" +
                            QByteArray::number(10 + i % 50) + ":00 +0200\r\n";
    const QByteArray head = "From: \"Report Robot\" <robot@example.com>\r\nTo: Ann Lee <ann@example.com>, bob@example.com\r\n"
                            "Subject: Weekly report " + QByteArray::number(i) + "\r\n" + date + "MIME-Version: 1.0\r\n"
                            "Message-ID: <" + QByteArray::number(i) + "@bench.example.com>\r\n";
    // i modulo 4 picks the shape: 3 is plain text, 2 is HTML without pictures, and 0 and 1 are
    // HTML with two inline PNGs in multipart/related.
    if (i % 4 == 3) {
        // A plain letter.
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + QByteArray(kLorem).repeated(12) + "\r\n"
            + (i % 5 == 0 ? QByteArray(kJapanese) : QByteArray()) + "\r\nRegards\r\n";
    }
    const bool pictures = i % 4 != 2;
    QByteArray related = "--rel\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + wrapped(htmlBody(i, pictures).toBase64());
    if (pictures) {
        related += "--rel\r\nContent-Type: image/png\r\nContent-ID: <pic1@bench>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + wrapped(pngOf(600, 200, qRgb(30, 90, 160)).toBase64());
        related += "--rel\r\nContent-Type: image/png\r\nContent-ID: <pic2@bench>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + wrapped(pngOf(300, 150, qRgb(160, 60, 30)).toBase64());
    }
    // Closes the related part, which sits inside the alternative part; nested closings must come
    // innermost first.
    related += "--rel--\r\n";
    QByteArray alternative = "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + QByteArray(kLorem).repeated(4)
        + "\r\n--alt\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n" + related + "--alt--\r\n";
    // Multiples of 3 that are not plain letters get a CSV attachment, with the alternative part
    // wrapped in multipart/mixed.
    if (i % 3 == 0) {
        const QByteArray attachment = "--mix\r\nContent-Type: text/csv; name=\"figures.csv\"\r\n"
                                      "Content-Disposition: attachment; filename=\"figures.csv\"\r\n\r\n"
                                      "item,amount\r\na,1\r\nb,2\r\n";
        return head + "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
                      "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
            + alternative + attachment + "--mix--\r\n";
    }
    return head + "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n" + alternative;
}

inline QString jobArgument(const QStringList &files, const QString &destination)
{
    QVariantList list;
    for (const QString &f : files)
        list << f;
    const QVariantMap job{{"destinationFolder", destination}, {"emlFiles", list}, {"skipDuplicates", true}};
    // The job map is encoded as a binary plist and then as base64 so that it passes as a single
    // command-line argument.
    return QString::fromLatin1(platform::plistToBinary(job).toBase64());
}

// Resident memory of pid and all its descendants, in kB.
inline qint64 treeRssKb(qint64 pid)
{
    std::map<qint64, qint64> parentOf;
    std::map<qint64, qint64> rss;
    // Walks /proc once and reads PPid and VmRSS (kB) from each numeric entry's status file;
    // non-numeric entries and processes whose status cannot be opened are skipped.
    QDirIterator it("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        bool ok = false;
        const qint64 p = QFileInfo(dir).fileName().toLongLong(&ok);
        if (!ok)
            continue;
        QFile status(dir + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                parentOf[p] = line.mid(5).trimmed().toLongLong();
            else if (line.startsWith("VmRSS:"))
                rss[p] = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    qint64 total = 0;
    for (const auto &[p, kb] : rss) {
        // Climbs each process's parent chain until pid is met, the chain reaches 1 or below, or a
        // parent is unrecorded (then 0). A process that is pid or one of its descendants adds its
        // RSS once, through the break.
        for (qint64 q = p; q > 1; q = parentOf.count(q) ? parentOf[q] : 0) {
            if (q == pid) {
                total += kb;
                break;
            }
        }
    }
    return total;
}

inline double median(std::vector<double> v)
{
    // No samples gives 0 rather than indexing an empty vector.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Takes the middle element for odd sizes and the mean of the two middle elements for even
    // sizes: {3,1,2} gives 2, and {4,1,3,2} gives 2.5.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline QSet<QString> pdfsUnder(const QString &folder)
{
    QSet<QString> found;
    // Recurses into subfolders and collects the full path of every file matching *.pdf.
    QDirIterator it(folder, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.insert(it.next());
    return found;
}

} // namespace bench
