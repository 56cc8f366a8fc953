#include "HeaderValues.h"

#include "MailMessage.h"
#include "MessageFileText.h"
#include "MoreUtils.h"
#include "ReferenceDate.h"
#include "RendererResources.h"
#include "SystemLog.h"

#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include <functional>

namespace {

// A date as the system log shows dates: "2001-01-01 00:00:00 +0000".
QString dateDescription(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QString joinRecipients(const std::function<std::optional<QString>(int)> &recipientAt, int lastIndex)
{
    QString list;
    for (int i = 0; i <= lastIndex; ++i) {
        const std::optional<QString> recipient = recipientAt(i);
        if (!recipient)
            continue;
        if (!list.isEmpty())
            list += QStringLiteral(", ");
        list += *recipient;
    }
    return list;
}

} // namespace

// ---- Message date ----

QString HeaderValues::tinyHeadersOpening()
{
    // One absolute size on both routes (a relative size would follow whatever the message or
    // the page around it sets). The paragraph resets every property the message's style sheets
    // or open elements could hand down, keeps left-to-right direction in a right-to-left
    // message, and wraps any line, however long, within the page, so that it never widens it.
    return QStringLiteral(
        "<p dir=\"ltr\" class=\"wq-tiny-headers\" style=\"all: initial !important; display: block !important; "
        "box-sizing: border-box !important; max-width: 100% !important; margin: 12px 0 0 0 !important; "
        "font-family: sans-serif !important; font-size: 2pt !important; line-height: 1.25 !important; "
        "color: #8a8a8a !important; direction: ltr !important; unicode-bidi: isolate !important; "
        "text-align: left !important; white-space: normal !important; overflow-wrap: anywhere !important; "
        "word-break: break-all !important\">");
}

QDateTime HeaderValues::getDate() const
{
    std::optional<QString> text;
    if (m_.email)
        text = m_.email->headerFieldValue(QStringLiteral("Date"));
    if (!text || text->isEmpty())
        text = getDateStringFromOtherHeaders();

    if (text && !text->isEmpty()) {
        const QDateTime parsed = MoreUtils::dateFromRFC2822EmailHeader(*text);
        if (parsed.isValid())
            return parsed.toUTC();
        return m_.email ? m_.email->readerDate().toUTC() : platform::referenceDate();
    }

    const QDateTime fallback = platform::referenceDate();
    platform::systemLog(QStringLiteral("handling email with no date...") + dateDescription(fallback));
    return fallback;
}

std::optional<QString> HeaderValues::getDateStringFromOtherHeaders() const
{
    if (!m_.email)
        return std::nullopt;
    const std::optional<QString> received = m_.email->headerFieldValue(QStringLiteral("Received"));
    if (!received || received->isEmpty())
        return std::nullopt;
    const qsizetype semicolon = received->lastIndexOf(QLatin1Char(';'));
    if (semicolon < 0)
        return std::nullopt;
    return received->mid(semicolon + 1);
}

// ---- Recipients ----

QString HeaderValues::getTo() const
{
    if (!m_.email)
        return {};
    return joinRecipients([this](int i) { return m_.email->toRecipientAt(i); }, 9);
}

QString HeaderValues::getCc() const
{
    if (!m_.email)
        return {};
    return joinRecipients([this](int i) { return m_.email->ccRecipientAt(i); }, 9);
}

QString HeaderValues::getBcc() const
{
    if (!m_.email)
        return {};
    return joinRecipients([this](int i) { return m_.email->bccRecipientAt(i); }, 2);
}

// ---- Preamble ----

std::optional<QString> HeaderValues::fillInPreambleFields(const std::optional<QString> &templateText) const
{
    if (!templateText)
        return std::nullopt;
    QString text = *templateText;

    // Without a message object the reader gives no text at all.
    // Every value is text, never markup: escaped, so that an address in angle brackets, a
    // subject such as "a <b> c" or an "&amp;" shows as written.
    const QString sender = m_.email ? convertToXMLEntities(m_.email->senderText()) : QStringLiteral("?");
    const QString date = QLocale::system().toString(getDate().toLocalTime(), QLocale::LongFormat);
    const QString to = convertToXMLEntities(getTo());
    const QString subject = convertToXMLEntities(m_.email ? m_.email->subjectText() : QStringLiteral("<no subject>"));

    text.replace(QStringLiteral("XXXX_From_XXXX"), sender);
    text.replace(QStringLiteral("XXXX_Date_XXXX"), date);
    text.replace(QStringLiteral("XXXX_Bcc_XXXX"), convertToXMLEntities(getBcc()));
    text.replace(QStringLiteral("XXXX_Cc_XXXX"), convertToXMLEntities(getCc()));
    text.replace(QStringLiteral("XXXX_To_XXXX"), to.isEmpty() ? QStringLiteral("?") : to);
    text.replace(QStringLiteral("XXXX_Subject_XXXX"), subject);
    text.replace(QStringLiteral("XXXX_CSSPath_XXXX"), RendererResources::pathForResource(QStringLiteral("wqmailstyle"), QStringLiteral("css")));
    return text;
}

// ---- Tiny headers ----

QString HeaderValues::convertToXMLEntities(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    return escaped;
}

QString HeaderValues::htmlFragmentForEmailHeader(const QString &messagePath, bool dontAddTinyHeaders)
{
    static const QString skipped = QStringLiteral("<div class='rawheadersskippedinprefs'></div>");
    if (dontAddTinyHeaders)
        return skipped;

    QString fragment = tinyHeadersOpening();
    if (const std::optional<QStringList> lines = platform::headerLinesOfFile(messagePath, 4096)) {
        for (qsizetype i = 0; i < lines->size(); ++i) {
            const QString &line = lines->at(i);
            fragment += convertToXMLEntities(line) + QStringLiteral("</br>");
            // Up to 77 lines; the first short line from the third on (the blank line after the
            // header) ends the paragraph. The first two lines may be short: an .emlx file
            // begins with the message's length.
            if (i > 75 || (i >= 2 && line.size() < 3))
                break;
        }
    }
    fragment += QStringLiteral("</p>");
    return fragment;
}

