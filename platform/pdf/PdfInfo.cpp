// qpdf: use std::shared_ptr throughout, without its transition warnings.
#define POINTERHOLDER_TRANSITION 4

#include "PdfInfo.h"

#include "FileWriting.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTimeZone>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <exception>

namespace platform {

// Owns the QPDF document for the object's whole life; the object handles used by attributes,
// setAttributes and write all point into it, so the edits of setAttributes stay in memory until
// write serializes them.
struct PdfInfo::Private
{
    QPDF pdf;
};

namespace {

bool isDateKey(const QString &key)
{
    return key == QLatin1StringView(PdfInfo::kCreationDate)
        || key == QLatin1StringView(PdfInfo::kModDate);
}

// Parses a PDF date string through qpdf; an unparsable string or impossible calendar values give
// an invalid QDateTime, which attributes() drops. Negating tz_delta and multiplying by 60 gives
// the seconds east of UTC that QTimeZone takes, so a delta of -120 becomes +7200; the result is
// then converted to UTC.
QDateTime dateFromPdf(const std::string &text)
{
    QUtil::QPDFTime t;
    if (!QUtil::pdf_time_to_qpdf_time(text, &t))
        return {};
    const QDateTime local(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second),
                          QTimeZone(-t.tz_delta * 60));
    return local.isValid() ? local.toUTC() : QDateTime();
}

// Always writes the UTC time with a zero offset, so dateFromPdf reads back the same instant;
// fractions of a second are lost.
std::string dateToPdf(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QUtil::qpdf_time_to_pdf_time(
        QUtil::QPDFTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0));
}

// Splits on commas, trims, and drops empty pieces: " a, ,b " gives ["a", "b"]. setAttributes joins
// lists with ", ", so a list whose entries hold no commas reads back unchanged.
QStringList keywordsFromText(const QString &text)
{
    QStringList keywords;
    for (const QString &part : text.split(u','))
        if (const QString k = part.trimmed(); !k.isEmpty())
            keywords.append(k);
    return keywords;
}

} // namespace

PdfInfo::PdfInfo() : d(std::make_unique<Private>()) {}
PdfInfo::~PdfInfo() = default;

// qpdf reports an unreadable file by throwing, so a throw and a catalog that is not a dictionary
// both give null. Warnings are suppressed, not printed.
std::unique_ptr<PdfInfo> PdfInfo::open(const QString &path)
{
    std::unique_ptr<PdfInfo> info(new PdfInfo);
    try {
        info->d->pdf.setSuppressWarnings(true);
        info->d->pdf.processFile(QFile::encodeName(path).constData());
        // Make sure the document's structure is usable before anyone relies on it.
        if (info->d->pdf.getRoot().isDictionary() == false)
            return nullptr;
    } catch (const std::exception &) {
        return nullptr;
    }
    return info;
}

QVariantMap PdfInfo::attributes() const
{
    QVariantMap map;
    try {
        // Keys come back without their leading slash. Only string values are read, decoded from
        // PDF text to UTF-8; other value types are skipped. If qpdf throws partway, the entries
        // gathered so far are still returned.
        QPDFObjectHandle info = d->pdf.getTrailer().getKey("/Info");
        if (!info.isDictionary())
            return map;
        for (const std::string &rawKey : info.getKeys()) {
            QPDFObjectHandle value = info.getKey(rawKey);
            if (!value.isString())
                continue;
            const QString key = QString::fromStdString(rawKey.substr(1));
            if (isDateKey(key)) {
                const QDateTime date = dateFromPdf(value.getStringValue());
                if (date.isValid())
                    map.insert(key, date);
            } else if (key == QLatin1StringView(kKeywords)) {
                map.insert(key, keywordsFromText(QString::fromStdString(value.getUTF8Value())));
            } else {
                map.insert(key, QString::fromStdString(value.getUTF8Value()));
            }
        }
    } catch (const std::exception &) {
    }
    return map;
}

void PdfInfo::setAttributes(const QVariantMap &attributes)
{
    // A missing or non-dictionary /Info is replaced by a new indirect empty dictionary before any
    // key is written. Each map key gets a leading slash. A QVariantList goes through toStringList,
    // so its non-string items convert as QVariant converts them.
    QPDFObjectHandle trailer = d->pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = d->pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const std::string key = "/" + it.key().toStdString();
        const QVariant &value = it.value();
        if (!value.isValid()) {
            info.removeKey(key);
        } else if (value.typeId() == QMetaType::QDateTime) {
            info.replaceKey(key, QPDFObjectHandle::newString(dateToPdf(value.toDateTime())));
        } else if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
            info.replaceKey(key, QPDFObjectHandle::newUnicodeString(
                                     value.toStringList().join(QLatin1StringView(", ")).toStdString()));
        } else {
            info.replaceKey(key, QPDFObjectHandle::newUnicodeString(value.toString().toStdString()));
        }
    }
}

bool PdfInfo::write(const QString &path)
{
    // The whole file is built in memory first, so a qpdf failure returns false before the target
    // is touched. Only a complete buffer reaches replaceFileContents.
    std::shared_ptr<Buffer> written;
    try {
        QPDFWriter writer(d->pdf);
        writer.setOutputMemory();
        writer.write();
        written = writer.getBufferSharedPointer();
    } catch (const std::exception &) {
        return false;
    }
    return replaceFileContents(path, QByteArrayView(reinterpret_cast<const char *>(written->getBuffer()),
                                                    qsizetype(written->getSize())));
}

} // namespace platform
