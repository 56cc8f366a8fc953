#pragma once
// What a message's page shows of its header: the date, the recipients, the header block at the
// top (the preamble) and the tiny headers at the end.

#include "RenderedMessage.h"

#include <QDateTime>
#include <QString>

#include <optional>

class HeaderValues
{
public:
    explicit HeaderValues(const RenderedMessage &message) : m_(message) {}

    // The message date, never null (UTC): the Date field, else the date text of the first
    // Received field, read by MoreUtils::dateFromRFC2822EmailHeader; the reader's own date when
    // no format reads that text. Without any date text: 1 January 2001 00:00:00 UTC, and a
    // system-log line at every call.
    QDateTime getDate() const;

    // The text after the last ";" of the first Received field, unchanged (a leading blank
    // stays); none when there is no such field, it is empty or holds no ";".
    std::optional<QString> getDateStringFromOtherHeaders() const;

    // The first 10 To, 10 Cc or 3 Bcc recipients in the reader's display form, joined by ", ";
    // empty when there are none.
    QString getTo() const;
    QString getCc() const;
    QString getBcc() const;

    // A header template with its placeholders replaced, in this order: XXXX_From_XXXX,
    // XXXX_Date_XXXX (long date and time in the user's locale), XXXX_Bcc_XXXX, XXXX_Cc_XXXX,
    // XXXX_To_XXXX, XXXX_Subject_XXXX, XXXX_CSSPath_XXXX. The header values are text, escaped
    // as XML entities (the style sheet's path goes in as it is). None for no template.
    std::optional<QString> fillInPreambleFields(const std::optional<QString> &templateText) const;

    // The text with & < > " ' replaced by their XML entities (the ampersand first).
    static QString convertToXMLEntities(const QString &text);

    // The tiny headers of a message file: its raw header lines (first 4096 bytes, at most 77
    // lines, up to and including the first short line after the second), escaped, in a
    // small-print paragraph (tinyHeadersOpening ... "</p>"). The skipped marker instead when
    // dontAddTinyHeaders (the job's). Never empty.
    static QString htmlFragmentForEmailHeader(const QString &messagePath, bool dontAddTinyHeaders = false);

    // The opening tag of the tiny headers' paragraph: one absolute small size on every route,
    // left to right, wrapping within the page, untouched by the message's styles.
    static QString tinyHeadersOpening();

private:
    const RenderedMessage &m_;
};
