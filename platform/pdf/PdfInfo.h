#pragma once
// The document information of a PDF file (title, author, subject, keywords, dates), read and
// written with qpdf. Writing replaces the target whole (replaceFileContents), so a failed write
// leaves the old file as it was.

#include <QString>
#include <QVariantMap>
#include <memory>

namespace platform {

class PdfInfo
{
public:
    // Keys of attributes(): the text entries are QString, Keywords is a QStringList and the two
    // dates are QDateTime (UTC). Other text entries of the information dictionary appear under
    // their own names as QString.
    static constexpr const char *kTitle = "Title";
    static constexpr const char *kAuthor = "Author";
    static constexpr const char *kSubject = "Subject";
    static constexpr const char *kKeywords = "Keywords";
    static constexpr const char *kCreator = "Creator";
    static constexpr const char *kProducer = "Producer";
    static constexpr const char *kCreationDate = "CreationDate";
    static constexpr const char *kModDate = "ModDate";

    // The document at the path, or null when the file is missing or is not a PDF.
    static std::unique_ptr<PdfInfo> open(const QString &path);

    ~PdfInfo();
    PdfInfo(const PdfInfo &) = delete;
    PdfInfo &operator=(const PdfInfo &) = delete;

    QVariantMap attributes() const;

    // Writes every entry of the map into the information dictionary: a QString as a text string,
    // a QStringList as a text of the entries joined by ", ", a QDateTime as a PDF date, an
    // invalid QVariant removes the entry. Entries that the map does not name stay as they are.
    void setAttributes(const QVariantMap &attributes);

    // Writes the document to the path, replacing what is there. True on success.
    bool write(const QString &path);

private:
    PdfInfo();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
