// The e-mail message reader over GMime 3.
#include "MailMessage.h"

#include "EncodedWords.h"
#include "FileEntries.h"
#include "FileWriting.h"
#include "GMimeSupport.h"
#include "HtmlCharset.h"
#include "ReferenceDate.h"
#include "SystemLog.h"
#include "TextEncoding.h"
#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace platform::gmime;

namespace {

using platform::UniqueFd;

// Upper bound on the attachments of one message: saveAttachments refuses the whole message above
// it, and AttachmentWalk stops collecting just past it, so attachmentCount can exceed it by at
// most two.
constexpr int kMaxAttachmentsToSave = 50000;
// Longest file name we write, in UTF-8 bytes; the file systems we write to take 255, and
// step 5 of the naming may add five more characters.
constexpr int kMaxNameBytes = 240;

// One mailbox of an address field, with the display name and the address trimmed; either may be
// empty.
struct Mailbox
{
    QString name;
    QString address;
};

QString displayForm(const Mailbox &m)
{
    if (m.name.isEmpty())
        return m.address;
    return QLatin1Char('"') + m.name + QStringLiteral("\" <") + m.address + QLatin1Char('>');
}

// Appends the mailboxes of the list to out in list order and replaces each group by its own
// members, recursing. Recursion past depth 8 is dropped silently, null entries and addresses that
// are neither mailbox nor group are skipped, and a missing name or address becomes an empty
// string.
void flattenAddresses(InternetAddressList *list, std::vector<Mailbox> &out, int depth = 0)
{
    if (!list || depth > 8)
        return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress *a = internet_address_list_get_address(list, i);
        if (!a)
            continue;
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char *name = internet_address_get_name(a);
            const char *addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            out.push_back({QString::fromUtf8(name ? name : "").trimmed(),
                           QString::fromUtf8(addr ? addr : "").trimmed()});
        } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
            flattenAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out,
                             depth + 1);
        }
    }
}

// The mailboxes of every header field of that name, in field order. The raw values are parsed
// here, with their runs of encoded words joined first (GMime's own joining loses the display
// name after a padded base64 word).
void addressesOfFields(GMimeObject *o, const char *field, std::vector<Mailbox> &out)
{
    // Every field whose name matches, compared without regard to ASCII case, contributes, so a
    // message with two To fields yields the mailboxes of both in field order.
    GMimeHeaderList *list = o ? g_mime_object_get_header_list(o) : nullptr;
    const int n = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeHeader *h = g_mime_header_list_get_header_at(list, i);
        const char *name = h ? g_mime_header_get_name(h) : nullptr;
        const char *raw = h ? g_mime_header_get_raw_value(h) : nullptr;
        if (!name || !raw || g_ascii_strcasecmp(name, field) != 0)
            continue;
        const QByteArray value = platform::joinEncodedWords(QByteArray(raw));
        // The parsed list belongs to this loop and is released right after its mailboxes are
        // copied out; a value that does not parse adds nothing.
        InternetAddressList *parsed = internet_address_list_parse(parserOptions(), value.constData());
        if (!parsed)
            continue;
        flattenAddresses(parsed, out);
        g_object_unref(parsed);
    }
}

// Unfolds a raw header value and decodes its encoded words and raw 8-bit text.
QString decodeHeaderValue(const char *raw)
{
    // A null value gives an empty string, which headerOf then returns as a present but empty
    // field.
    if (!raw)
        return QString();
    QByteArray unfolded(raw);
    // Folding is undone by deleting CR and LF only; the whitespace that began each continuation
    // line stays as the separator.
    unfolded.replace('\r', QByteArray()).replace('\n', QByteArray());
    // Runs of encoded words are decoded here (GMime's own joining loses everything after a
    // padded base64 word); GMime decodes the single word of each run and any raw 8-bit text.
    unfolded = platform::joinEncodedWords(unfolded);
    // The decoded text is trimmed, so a field holding only blanks gives an empty string.
    QString value = takeUtf8(g_mime_utils_header_decode_text(parserOptions(), unfolded.constData()));
    return value.trimmed();
}

// None when there is no object, the name is empty, or GMime's list has no field of that name; a
// field that exists but decodes to nothing gives an empty string instead.
std::optional<QString> headerOf(GMimeObject *o, const QString &name)
{
    if (!o || name.isEmpty())
        return std::nullopt;
    GMimeHeaderList *list = g_mime_object_get_header_list(o);
    if (!list)
        return std::nullopt;
    const QByteArray n = name.toUtf8();
    GMimeHeader *h = g_mime_header_list_get_header(list, n.constData());
    if (!h)
        return std::nullopt;
    return decodeHeaderValue(g_mime_header_get_raw_value(h));
}

// Converts to UTC at whole-second precision; a null date gives an invalid QDateTime, which callers
// use as "no date".
QDateTime fromGDateTime(GDateTime *dt)
{
    if (!dt)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(dt), Qt::UTC);
}

// Blank text, or text GMime's date parser rejects, gives an invalid QDateTime so readerDate can
// move on to its next source.
QDateTime parseHeaderDate(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QDateTime();
    const QByteArray utf8 = text.toUtf8();
    GDateTime *dt = g_mime_utils_header_decode_date(utf8.constData());
    if (!dt)
        return QDateTime();
    QDateTime r = fromGDateTime(dt);
    g_date_time_unref(dt);
    return r;
}

// Text that carries ISO-2022-JP escape sequences undecoded (names written by old Japanese
// mailers without encoded words) as UTF-8 text.
QString decodeRawISO2022JP(const QString &name)
{
    // Only text holding an ESC character is considered, and only when all of it is below U+0080,
    // since ISO-2022-JP is a 7-bit encoding; toLatin1 then gives back exactly the original bytes.
    // If decoding fails the text is returned unchanged.
    if (!name.contains(QChar(0x1B)))
        return name;
    bool sevenBit = true;
    for (QChar c : name)
        if (c.unicode() >= 0x80)
            sevenBit = false;
    if (!sevenBit)
        return name;
    if (std::optional<QString> s =
            platform::decodeTextWithCharset(name.toLatin1(), QByteArrayLiteral("iso-2022-jp")))
        return *s;
    return name;
}

// Null gives an empty string. Bytes that are not valid UTF-8 go through decodeMailText with an
// empty charset, and the result is then checked for raw ISO-2022-JP and trimmed.
QString parameterText(const char *value)
{
    if (!value)
        return QString();
    // GMime hands parameters over as UTF-8 when it could decode them; anything else is raw.
    const QByteArray bytes(value);
    QString s = platform::isValidUTF8(bytes) ? QString::fromUtf8(bytes)
                                             : platform::decodeMailText(bytes, QByteArray());
    return decodeRawISO2022JP(s).trimmed();
}

// A parameter of the part's Content-Disposition or Content-Type field as text. A field that
// holds encoded words is parsed again from its raw value with its runs of encoded words joined
// (GMime's own joining loses the text after a padded base64 word).
template <class Parsed>
QString fieldParameterText(GMimeObject *o, const char *field, const char *parameter,
                           Parsed *(*parse)(GMimeParserOptions *, const char *),
                           const char *(*get)(Parsed *, const char *), const char *fromObject)
{
    // The field is parsed again only when its raw value contains "=?", the start of an encoded
    // word. If that parse fails or yields an empty parameter, the value GMime already decoded
    // (fromObject) is used, so the reparse can only add text, never lose a value GMime had.
    GMimeHeaderList *list = o ? g_mime_object_get_header_list(o) : nullptr;
    GMimeHeader *h = list ? g_mime_header_list_get_header(list, field) : nullptr;
    const char *raw = h ? g_mime_header_get_raw_value(h) : nullptr;
    if (raw && std::strstr(raw, "=?")) {
        const QByteArray joined = platform::joinEncodedWords(QByteArray(raw));
        if (Parsed *parsed = parse(parserOptions(), joined.constData())) {
            const QString text = parameterText(get(parsed, parameter));
            g_object_unref(parsed);
            if (!text.isEmpty())
                return text;
        }
    }
    return parameterText(fromObject);
}

// fromObject is worked out before the call, even when the raw field turns out to need reparsing.
QString dispositionParameterText(GMimeObject *o, const char *parameter)
{
    return fieldParameterText<GMimeContentDisposition>(
        o, "Content-Disposition", parameter, g_mime_content_disposition_parse,
        g_mime_content_disposition_get_parameter,
        o ? g_mime_object_get_content_disposition_parameter(o, parameter) : nullptr);
}

// Same as dispositionParameterText but for a Content-Type parameter such as "name" or "charset".
QString typeParameterText(GMimeObject *o, const char *parameter)
{
    return fieldParameterText<GMimeContentType>(
        o, "Content-Type", parameter, g_mime_content_type_parse, g_mime_content_type_get_parameter,
        o ? g_mime_object_get_content_type_parameter(o, parameter) : nullptr);
}

// Two types get fixed extensions before the shared MIME database is asked; a type the database
// does not know gives an empty string.
QString extensionForType(const QString &mimeType)
{
    if (mimeType == QLatin1String("message/rfc822"))
        return QStringLiteral("eml");
    if (mimeType == QLatin1String("text/plain"))
        return QStringLiteral("txt");
    static const QMimeDatabase db;
    const QMimeType t = db.mimeTypeForName(mimeType);
    return t.isValid() ? t.preferredSuffix() : QString();
}

// For example image/png gives "attachedFile.png", and a type with no known extension gives
// "attachedFile.dat".
QString madeUpName(GMimeObject *o)
{
    const QString ext = extensionForType(mimeTypeName(o));
    return QStringLiteral("attachedFile.") + (ext.isEmpty() ? QStringLiteral("dat") : ext);
}

// Leaf parts use GMime's parsed Content-Location; other objects read the raw header field. The
// value is trimmed, and an absent field gives an empty string.
QString contentLocationOf(GMimeObject *o)
{
    const char *loc = isLeafPart(o) ? g_mime_part_get_content_location(GMIME_PART(o))
                                    : g_mime_object_get_header(o, "Content-Location");
    return loc ? QString::fromUtf8(loc).trimmed() : QString();
}

// One enclosing pair of angle brackets is stripped, so "<logo@x>" becomes "logo@x", the form that
// follows "cid:" in HTML.
QString contentIdOf(GMimeObject *o)
{
    const char *id = o ? g_mime_object_get_content_id(o) : nullptr;
    QString s = id ? QString::fromUtf8(id).trimmed() : QString();
    if (s.startsWith(QLatin1Char('<')) && s.endsWith(QLatin1Char('>')))
        s = s.mid(1, s.size() - 2);
    return s;
}

// The name of an attachment as the message gives it.
QString givenName(GMimeObject *o)
{
    // Sources are tried in order: the disposition's filename, the type's name, a Content-Location
    // that contains a dot, then a name made up from the type. Only an empty result moves on, so
    // the returned name is never empty.
    QString name = dispositionParameterText(o, "filename");
    if (name.isEmpty())
        name = typeParameterText(o, "name");
    if (name.isEmpty()) {
        const QString loc = contentLocationOf(o);
        if (loc.contains(QLatin1Char('.')))
            name = loc;
    }
    if (name.isEmpty())
        name = madeUpName(o);
    return name;
}

// Four characters drawn from 36 (uppercase letters and digits), 36^4 = 1,679,616 possibilities,
// the same shape SavedNames::keyOf recognises as a variant suffix.
QString randomCharacters()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString s;
    for (int i = 0; i < 4; ++i)
        s += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(36)]);
    return s;
}

// Step 5 of the naming: the text before the last ".", "_", four random characters, the rest.
QString withRandomPart(QString name)
{
    // "report.pdf" gives "report_K3ZQ.pdf". A name without a dot first gets ".tmp", so "README"
    // gives "README_K3ZQ.tmp", and an empty name gives "x_K3ZQ.tmp". The five added characters are
    // ASCII, which the margin under 255 in kMaxNameBytes allows for.
    if (name.isEmpty())
        name = QStringLiteral("x");
    if (!name.contains(QLatin1Char('.')))
        name += QStringLiteral(".tmp");
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return name.left(dot) + QLatin1Char('_') + randomCharacters() + name.mid(dot);
}

// Shortens a name to kMaxNameBytes of UTF-8, keeping a short extension.
QString shortenedName(const QString &name)
{
    // An extension is kept only when its dot is not the first character and it is at most 16
    // UTF-16 units including the dot. The stem then loses one unit at a time until stem plus
    // extension fits in kMaxNameBytes of UTF-8. A high surrogate left at the end is removed too,
    // so no half character is written. The loop stops at an empty stem, leaving just the
    // extension.
    if (name.toUtf8().size() <= kMaxNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString ext = (dot > 0 && name.size() - dot <= 16) ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - ext.size());
    while (!stem.isEmpty() && (stem + ext).toUtf8().size() > kMaxNameBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + ext;
}

// Drops C0 controls, DEL, C1 controls and the Unicode line and paragraph separators, which could
// break a file name across lines in listings or logs.
QString withoutControlCharacters(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            continue;
        out += c;
    }
    return out;
}

// Steps 2 and 3 of the naming, plus what keeps a name inside its folder.
QString safeAttachmentName(const QString &given, GMimeObject *o)
{
    // A name that is a web address is replaced by the Content-Type name, or by a random
    // "attachment_XXXX.dat" when there is none.
    QString name = given;
    if (name.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        name.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        const QString typeName = typeParameterText(o, "name");
        name = typeName.isEmpty() ? withRandomPart(QStringLiteral("attachment.dat")) : typeName;
    }
    // "|" becomes "_" and "<", ">", "*" and "?" are removed. Only the text after the last "/" or
    // "\" is kept, so "..\docs\a.txt" becomes "a.txt".
    name.replace(QLatin1Char('|'), QLatin1Char('_'));
    for (QChar c : {QChar(u'<'), QChar(u'>'), QChar(u'*'), QChar(u'?')})
        name.remove(c);
    const qsizetype slash = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    // Colons are all kept only when the first one is the second character after an ASCII letter,
    // as in "C:"; otherwise each becomes "_", so "Q1: plan.pdf" gives "Q1_ plan.pdf".
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    const bool driveLetter = colon == 1 && name.at(0).unicode() < 0x80 && name.at(0).isLetter();
    if (!driveLetter)
        name.replace(QLatin1Char(':'), QLatin1Char('_'));
    name = withoutControlCharacters(name);
    // A blank name, ".", or ".." would not name a file of its own, so the type-based name is used
    // instead.
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = madeUpName(o);
    return shortenedName(name);
}

// Whether dirfd/name is a regular file (not a link) holding exactly bytes.
bool holdsExactly(int dirfd, const QString &name, const QByteArray &bytes)
{
    // Checks the entry without following a link: it must be a regular file of the same size. The
    // file is then opened with O_NOFOLLOW in case it was replaced in between, and read in 1 MiB
    // chunks compared against bytes.
    const QByteArray encoded = QFile::encodeName(name);
    struct stat st {};
    if (::fstatat(dirfd, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || qint64(st.st_size) != qint64(bytes.size()))
        return false;
    const int fd = ::openat(dirfd, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray buffer(qsizetype(1) << 20, Qt::Uninitialized);
    qsizetype offset = 0;
    bool same = true;
    while (same) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        // A read interrupted by a signal is retried and does not count as a mismatch.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Equal only when the file ends (n == 0) exactly at bytes.size(); a read error is a
            // mismatch.
            same = n == 0 && offset == bytes.size();
            break;
        }
        // The length test comes first so a file that grew since fstatat is never compared past the
        // end of bytes.
        same = offset + n <= bytes.size() && std::memcmp(buffer.constData(), bytes.constData() + offset, size_t(n)) == 0;
        offset += n;
    }
    ::close(fd);
    return same;
}

// The files of an attachment folder by the name they stand for: "name_AB12.ext" (a name given
// because "name.ext" was taken) under "name.ext", any other file under its own name.
class SavedNames
{
public:
    // The folder is read lazily on the first namesFor, so a run with no name clash never lists the
    // folder. dirfd is borrowed and must stay open while the object is used.
    explicit SavedNames(int dirfd) : dirfd_(dirfd) {}

    // Names in the folder that were saved for `name`: the name itself and its variants.
    QStringList namesFor(const QString &name)
    {
        load();
        return index_.value(keyOf(name));
    }
    void add(const QString &name)
    {
        if (loaded_)
            index_[keyOf(name)].append(name);
    }

private:
    // Maps "photo_AB12.jpg" and "photo.jpg" to the key "photo.jpg". Names without a dot get
    // ".tmp", and an empty key becomes "x", as withRandomPart does, so "README" and
    // "README_AB12.tmp" share the key "README.tmp". An unrelated file that only looks like a
    // variant shares the key too, which costs one content comparison.
    static QString keyOf(const QString &entry)
    {
        static const QRegularExpression variant(QStringLiteral("^(.*)_[A-Z0-9]{4}(\\.[^.]*)$"));
        const QRegularExpressionMatch m = variant.match(entry);
        QString key = m.hasMatch() ? m.captured(1) + m.captured(2) : entry;
        if (key.isEmpty())
            key = QStringLiteral("x");
        if (!key.contains(QLatin1Char('.')))
            key += QStringLiteral(".tmp");
        return key;
    }
    // loaded_ is set before anything can fail, so a folder that cannot be listed is tried once and
    // then treated as empty. A separate descriptor for "." is opened because closedir closes the
    // one it was given, and dirfd_ must stay open.
    void load()
    {
        if (loaded_)
            return;
        loaded_ = true;
        const int fd = ::openat(dirfd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        while (const dirent *e = ::readdir(dir)) {
            const QString entry = QFile::decodeName(e->d_name);
            if (entry != QLatin1String(".") && entry != QLatin1String(".."))
                index_[keyOf(entry)].append(entry);
        }
        ::closedir(dir);
    }

    // Borrowed descriptor of the attachment folder; the object neither closes nor duplicates it.
    int dirfd_;
    // Until true, add ignores names, since load will find them in the folder anyway.
    bool loaded_ = false;
    QHash<QString, QStringList> index_;
};

// The name of a file in the folder that already holds exactly bytes under `name` or one of its
// variants (a run before this one saved it); none when there is no such file.
std::optional<QString> identicalSavedFile(int dirfd, SavedNames &saved, const QString &name, const QByteArray &bytes)
{
    // Looked at: a bounded number of same-named files, so that many attachments of one name
    // cost no more than a few comparisons each.
    constexpr int kMaxCompared = 32;
    // Candidates come in the order of the folder listing, followed by names added during this run.
    int compared = 0;
    for (const QString &candidate : saved.namesFor(name)) {
        if (compared++ >= kMaxCompared)
            break;
        if (holdsExactly(dirfd, candidate, bytes))
            return candidate;
    }
    return std::nullopt;
}

// Pages, their parts and attachments are written by the hundred in a run: replacing one does not
// wait for the disk.
constexpr platform::ReplaceOptions kReplaceWithoutSync{.mode = std::nullopt, .syncToDisk = false};

// Writes bytes to a new file dirfd/name; false (and errno) when the name is taken or the
// write fails. Never follows a symbolic link.
bool writeNewFile(int dirfd, const QByteArray &name, const QByteArray &bytes)
{
    // O_EXCL makes an existing name fail with EEXIST, which saveAttachments takes as the cue to
    // try another name. O_NOFOLLOW also refuses a link at that name. The mode is reduced by the
    // process umask.
    const int fd = ::openat(dirfd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = platform::writeAll(fd, bytes);
    // errno is saved before close can overwrite it, so a failed write reports its own error.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // A partly written file is removed, and errno is restored afterwards because unlinkat may
    // change it.
    if (!ok) {
        ::unlinkat(dirfd, name.constData(), 0);
        errno = error;
    }
    return ok;
}

// The text between the first <body ...> tag and the next "</body" in any case. Without a body tag
// the whole text is returned, and without a closing tag everything after the opening tag.
QString bodyInnerHTML(const QString &html)
{
    static const QRegularExpression bodyOpen(QStringLiteral("<body\\b[^>]*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = bodyOpen.match(html);
    if (!m.hasMatch())
        return html;
    const qsizetype start = m.capturedEnd();
    const qsizetype end = html.indexOf(QLatin1String("</body"), start, Qt::CaseInsensitive);
    return html.mid(start, end < 0 ? -1 : end - start);
}

// A file name for a related part of the HTML: its own name made safe for a relative URL and
// the file system, or part<N>.<extension>.
QString relatedPartName(GMimeObject *o, int number)
{
    QString name = dispositionParameterText(o, "filename");
    if (name.isEmpty())
        name = typeParameterText(o, "name");
    if (name.isEmpty()) {
        QString loc = contentLocationOf(o);
        const qsizetype cut = loc.indexOf(QRegularExpression(QStringLiteral("[?#]")));
        if (cut >= 0)
            loc.truncate(cut);
        name = loc.mid(loc.lastIndexOf(QLatin1Char('/')) + 1);
    }
    name = withoutControlCharacters(name);
    const qsizetype slash = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    // Characters that would change the meaning of a relative URL are replaced with "_", since the
    // name is written unescaped into src attributes.
    for (QChar c : {QChar(u'%'), QChar(u'#'), QChar(u'?'), QChar(u'&')})
        name.replace(c, QLatin1Char('_'));
    name = name.trimmed();
    // A name that cannot stand as a file becomes part<N>.<ext>, e.g. number 3 and image/png give
    // "part3.png".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        const QString ext = extensionForType(mimeTypeName(o));
        name = QStringLiteral("part%1.%2").arg(number).arg(ext.isEmpty() ? QStringLiteral("dat") : ext);
    }
    return shortenedName(name);
}

// The first use of a name returns it unchanged. Later uses insert _2, _3 and so on before the
// extension: "logo.gif", then "logo_2.gif", "logo_3.gif". A name whose only dot is its first
// character, like ".htaccess", has no extension and gives ".htaccess_2". Every returned name is
// added to taken, and names are compared exactly, case included.
QString uniqueName(const QString &name, QSet<QString> &taken)
{
    if (!taken.contains(name)) {
        taken.insert(name);
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(n) + ext;
        if (!taken.contains(candidate)) {
            taken.insert(candidate);
            return candidate;
        }
    }
}

} // namespace

// Parsed message plus results each worked out once on first use; loadFromData replaces the whole
// Impl, so nothing carries over between loads.
struct MailMessage::Impl
{
    struct Attachment
    {
        // Keeps the part alive independently of the tree walks that found it.
        Ref<GMimeObject> part;
        // The name the message gives until saveAttachments succeeds, then the name the file was
        // actually saved under.
        QString name;
        // Decoded size, filled by attachmentSize or saveAttachments the first time either decodes
        // the part.
        std::optional<qint64> size;
    };

    // Null until a load succeeds; every accessor treats null as a message with nothing in it.
    Ref<GMimeMessage> message;
    QString path;
    // When true, saveAttachments overwrites files of the same name; when false, it never
    // overwrites.
    bool replaceExisting = true;

    // Worked out on first use.
    bool bodiesKnown = false;
    // Borrowed from the tree owned by message and valid as long as message is.
    GMimeObject *htmlBody = nullptr;
    GMimeObject *plainBody = nullptr;
    // Set when there is no plain-text part and the root is a multipart without any parts;
    // plainTextBody then returns the multipart's prologue.
    bool plainFromPrologue = false;
    bool nestedTooDeeply = false;
    bool attachmentsKnown = false;
    std::vector<Attachment> attachments;
    bool addressesKnown = false;
    std::vector<Mailbox> from, to, cc, bcc;

    // The top MIME part of the message, or null before a successful load.
    GMimeObject *root() const
    {
        return message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    }

    void findBodies();
    void findAttachments();
    void findAddresses();
    // Out-of-range indexes give none; otherwise the mailbox in displayForm.
    std::optional<QString> recipientAt(const std::vector<Mailbox> &list, int index)
    {
        findAddresses();
        if (index < 0 || index >= int(list.size()))
            return std::nullopt;
        return displayForm(list[size_t(index)]);
    }
};

namespace {

// Depth first, in part order, the first text/html leaf not marked as attachment. An object that is
// neither multipart nor leaf, such as an attached message, is not entered, so HTML inside an
// attached message never becomes the body.
GMimeObject *findHTMLBody(GMimeObject *o, int depth)
{
    if (!o || depth > kMaxDepth)
        return nullptr;
    if (isMultipart(o)) {
        const int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
        for (int i = 0; i < n; ++i)
            if (GMimeObject *r = findHTMLBody(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), depth + 1))
                return r;
        return nullptr;
    }
    if (isLeafPart(o) && isType(o, "text", "html") && !hasAttachmentDisposition(o))
        return o;
    return nullptr;
}

// The first text/plain part that is not an attachment, depth first, not inside attached
// messages.
GMimeObject *firstPlainText(GMimeObject *o, int depth)
{
    if (!o || depth > kMaxDepth)
        return nullptr;
    if (isMultipart(o)) {
        const int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
        for (int i = 0; i < n; ++i)
            if (GMimeObject *r = firstPlainText(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), depth + 1))
                return r;
        return nullptr;
    }
    if (isLeafPart(o) && isType(o, "text", "plain") && !hasAttachmentDisposition(o))
        return o;
    return nullptr;
}

// The plain body depends on the shape of the root. A single leaf counts only if it is text/plain,
// whatever its disposition. A multipart/report looks only at its first part. A multipart/mixed
// uses its first part, which must be text/plain itself or contain one. Any other multipart uses
// its first non-attachment text/plain anywhere below. For example, mixed[application/pdf,
// text/plain] has no plain body, because its first part is the PDF.
GMimeObject *plainTextPart(GMimeObject *o, int depth)
{
    if (!o || depth > kMaxDepth)
        return nullptr;
    if (isLeafPart(o))
        return isType(o, "text", "plain") ? o : nullptr;
    if (!isMultipart(o))
        return nullptr;
    GMimeMultipart *mp = GMIME_MULTIPART(o);
    if (g_mime_multipart_get_count(mp) == 0)
        return nullptr;
    GMimeObject *first = g_mime_multipart_get_part(mp, 0);
    if (isType(o, "multipart", "report"))
        return plainTextPart(first, depth + 1);
    if (isType(o, "multipart", "mixed")) {
        if (isLeafPart(first))
            return isType(first, "text", "plain") ? first : nullptr;
        return firstPlainText(first, depth + 1);
    }
    // Same depth on purpose: o has already been counted, and firstPlainText counts its children
    // itself.
    return firstPlainText(o, depth);
}

} // namespace

// Runs once per load. Both bodies, the deep-nesting check and the prologue case are decided
// together, so every accessor sees a consistent answer.
void MailMessage::Impl::findBodies()
{
    if (bodiesKnown)
        return;
    bodiesKnown = true;
    GMimeObject *r = root();
    htmlBody = findHTMLBody(r, 0);
    plainBody = plainTextPart(r, 0);
    // The walks stop at the deepest nesting they look into; what lies below is left out of the
    // bodies, and the system log says so for the message file.
    nestedTooDeeply = hasPartsDeeperThan(r, kMaxDepth);
    if (nestedTooDeeply)
        platform::systemLog(QStringLiteral("Parts nested deeper than %1 multiparts were left out of the message %2")
                                .arg(kMaxDepth)
                                .arg(path));
    // Only an empty multipart with no plain part falls back to its prologue; a multipart with
    // parts but no text/plain has no plain body.
    plainFromPrologue = !plainBody && isMultipart(r) && g_mime_multipart_get_count(GMIME_MULTIPART(r)) == 0;
}

// Runs once. Only the message's own header fields are read, never those of parts or attached
// messages.
void MailMessage::Impl::findAddresses()
{
    if (addressesKnown)
        return;
    addressesKnown = true;
    if (!message)
        return;
    GMimeObject *o = GMIME_OBJECT(message.get());
    addressesOfFields(o, "From", from);
    addressesOfFields(o, "To", to);
    addressesOfFields(o, "Cc", cc);
    addressesOfFields(o, "Bcc", bcc);
}

namespace {

// Collects attachments in tree order. The two bodies are excluded by identity, and related parts
// the HTML uses are excluded by reference.
struct AttachmentWalk
{
    GMimeObject *htmlBody;
    GMimeObject *plainBody;
    // Left empty unless a multipart/related exists, which also turns referencedByHTML off.
    QString htmlText; // of the HTML body, when it has related parts
    std::vector<GMimeObject *> found;
    int visited = 0;

    // A Content-ID counts as referenced when "cid:" plus the id appears in the HTML in any case; a
    // Content-Location counts when it appears exactly, case included.
    bool referencedByHTML(GMimeObject *o) const
    {
        if (htmlText.isEmpty())
            return false;
        const QString id = contentIdOf(o);
        if (!id.isEmpty() && htmlText.contains(QStringLiteral("cid:") + id, Qt::CaseInsensitive))
            return true;
        const QString loc = contentLocationOf(o);
        return !loc.isEmpty() && htmlText.contains(loc);
    }

    // After more than kMaxAttachmentsToSave + 1 finds nothing more is visited, so the list stops
    // at 50,002 entries.
    void walk(GMimeObject *o, int depth, bool inRelated)
    {
        // Enough to notice a message with too many attachments, without walking millions.
        if (!o || depth > kMaxDepth || found.size() > size_t(kMaxAttachmentsToSave) + 1)
            return;
        if (isMultipart(o)) {
            // Once inside a multipart/related, every part below counts as related, however deep.
            const bool related = inRelated || isType(o, "multipart", "related");
            const int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
            for (int i = 0; i < n; ++i)
                walk(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), depth + 1, related);
            return;
        }
        // An attached message is listed whole and not entered, so its own parts are never
        // attachments of this message.
        if (isMessagePart(o)) {
            found.push_back(o);
            return;
        }
        if (!isLeafPart(o) || o == htmlBody || o == plainBody)
            return;
        const bool attachment = hasAttachmentDisposition(o);
        const bool named = g_mime_object_get_content_disposition_parameter(o, "filename") ||
                           g_mime_object_get_content_type_parameter(o, "name");
        const bool bodyText = isType(o, "text", "plain") || isType(o, "text", "html") ||
                              isType(o, "text", "enriched");
        // Inline, unnamed body-type text, such as a second text/plain in a mixed message, is
        // treated as more body text and not as a file.
        if (!attachment && !named && bodyText)
            return;
        // An inline part of a related multipart that the HTML refers to is a picture of the page.
        // A related part the page never mentions is still listed.
        if (!attachment && inRelated && referencedByHTML(o))
            return;
        found.push_back(o);
    }
};

// Whether any multipart/related lies in the tree. A non-multipart root gives false, since only
// multiparts are searched.
bool containsRelated(GMimeObject *o, int depth)
{
    if (!isMultipart(o) || depth > kMaxDepth)
        return false;
    if (isType(o, "multipart", "related"))
        return true;
    const int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
    for (int i = 0; i < n; ++i)
        if (containsRelated(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), depth + 1))
            return true;
    return false;
}

} // namespace

// Needs the bodies first, because they are excluded from the list. The HTML is decoded only when a
// related multipart makes references matter.
void MailMessage::Impl::findAttachments()
{
    if (attachmentsKnown)
        return;
    attachmentsKnown = true;
    findBodies();
    GMimeObject *r = root();
    if (!r)
        return;
    AttachmentWalk walk{htmlBody, plainBody, QString(), {}, 0};
    if (htmlBody && containsRelated(r, 0))
        walk.htmlText = decodedText(htmlBody);
    // A single leaf that is the plain body is never listed. plainTextPart takes such a root
    // whenever it is text/plain, even when it carries an attachment disposition.
    if (!isMultipart(r) && !isMessagePart(r)) {
        // A single-part message is an attachment itself when it is not body text.
        if (r != plainBody && r != htmlBody)
            walk.walk(r, 0, false);
    } else {
        walk.walk(r, 0, false);
    }
    attachments.reserve(walk.found.size());
    for (GMimeObject *o : walk.found)
        attachments.push_back({Ref<GMimeObject>::retain(o), givenName(o), std::nullopt});
}

namespace {

// A Content-Type without a subtype ("text", "image/") is invalid, and invalid types mean
// text/plain.
void repairContentTypes(GMimeObject *o, int depth)
{
    if (!o || depth > kMaxDepth)
        return;
    if (isMultipart(o)) {
        const int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
        for (int i = 0; i < n; ++i)
            repairContentTypes(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), depth + 1);
        return;
    }
    if (!isLeafPart(o))
        return;
    const char *header = g_mime_object_get_header(o, "Content-Type");
    if (!header)
        return;
    const QByteArray value(header);
    const qsizetype semicolon = value.indexOf(';');
    const QByteArray type = value.left(semicolon < 0 ? value.size() : semicolon).trimmed();
    const qsizetype slash = type.indexOf('/');
    if (slash > 0 && slash < type.size() - 1)
        return;
    // Keep the parameters (the charset above all) under the corrected type.
    const QByteArray repaired =
        "text/plain" + (semicolon < 0 ? QByteArray() : value.mid(semicolon));
    GMimeContentType *ct = g_mime_content_type_parse(parserOptions(), repaired.constData());
    if (!ct)
        return;
    g_mime_object_set_content_type(o, ct);
    g_object_unref(ct);
}

} // namespace

MailMessage::MailMessage() : d(std::make_unique<Impl>()) {}
MailMessage::~MailMessage() = default;

// Whatever bytes the read yields go to loadFromData, which rejects an empty result.
bool MailMessage::loadFromFile(const QString &path)
{
    // Opened without waiting: a FIFO or a device named like a message is no message.
    platform::RegularFileContents contents = platform::readRegularFile(path, kMaxMessageFileSize);
    return loadFromData(std::move(contents.bytes), path);
}

// A fresh Impl comes first, so a failed load leaves no message from an earlier load. The path is
// kept even on failure, so readerDate can still fall back to the file's time.
bool MailMessage::loadFromData(QByteArray fileBytes, const QString &path)
{
    d = std::make_unique<Impl>();
    d->path = path;
    ensureInitialised();

    const qint64 size = fileBytes.size();
    if (size <= 0 || size >= kMaxMessageFileSize)
        return false;
    // The bytes are copied into a GByteArray that the memory stream will own, and the Qt copy is
    // released at once so only one copy stays in memory.
    GByteArray *bytes = g_byte_array_sized_new(guint(size));
    g_byte_array_append(bytes, reinterpret_cast<const guint8 *>(fileBytes.constData()), guint(size));
    fileBytes = QByteArray();
    const qint64 got = size;

    // The mail store's form begins with a line holding the message's length in bytes; a file
    // cut from an mbox may begin with its "From " separator line.
    const char *data = reinterpret_cast<const char *>(bytes->data);
    const qint64 len = got;
    qint64 start = 0;
    auto lineEnd = [&](qint64 from) {
        const void *nl = memchr(data + from, '\n', size_t(len - from));
        return nl ? static_cast<const char *>(nl) - data : qint64(-1);
    };
    {
        // Recognises a first line of up to 19 digits (any value fits a qint64) with optional
        // leading blanks, and optional trailing blanks or CR, within the first 40 bytes.
        // "1234\r\nReturn-Path: ..." gives start 6. A first line such as "Subject: ..." has no
        // leading digits and leaves start at 0.
        qint64 i = 0;
        while (i < len && i < 32 && (data[i] == ' ' || data[i] == '\t'))
            ++i;
        const qint64 digitsStart = i;
        while (i < len && i < 32 && data[i] >= '0' && data[i] <= '9')
            ++i;
        const qint64 digits = i - digitsStart;
        while (i < len && i < 40 && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r'))
            ++i;
        if (digits > 0 && digits <= 19 && i < len && data[i] == '\n')
            start = i + 1;
    }
    // The "From " line is skipped only when a newline ends it; a file that is nothing but that
    // line is parsed from where it stands.
    if (len - start > 5 && memcmp(data + start, "From ", 5) == 0) {
        const qint64 nl = lineEnd(start);
        if (nl >= 0)
            start = nl + 1;
    }

    // A text without any header line (the parser finds no message in it) is a message whose
    // body is that text: parsed again behind an empty header block. Bytes holding a NUL are
    // not text and stay no message.
    const bool text = len > start && !memchr(data + start, '\0', size_t(len - start));
    Ref<GMimeStream> stream = Ref<GMimeStream>::adopt(g_mime_stream_mem_new_with_byte_array(bytes));
    // The bounds hide the skipped prefix from the parser without copying the data.
    g_mime_stream_set_bounds(stream.get(), start, -1);
    Ref<GMimeParser> parser = Ref<GMimeParser>::adopt(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GMimeMessage *message = g_mime_parser_construct_message(parser.get(), parserOptions());
    // The retry writes a newline before the text into a new stream, so the parser sees an empty
    // header block and takes all the text as the body.
    if (!message && text) {
        Ref<GMimeStream> body = Ref<GMimeStream>::adopt(g_mime_stream_mem_new());
        g_mime_stream_write(body.get(), "\n", 1);
        g_mime_stream_write(body.get(), data + start, size_t(len - start));
        g_mime_stream_reset(body.get());
        parser = Ref<GMimeParser>::adopt(g_mime_parser_new_with_stream(body.get()));
        g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
        message = g_mime_parser_construct_message(parser.get(), parserOptions());
    }
    if (!message)
        return false;
    d->message = Ref<GMimeMessage>::adopt(message);
    // Runs after parsing so that every later walk sees parts with a valid type.
    repairContentTypes(g_mime_message_get_mime_part(message), 0);
    return true;
}

// The public nesting limit and the limit the walks use must agree, or hasPartsNestedTooDeeply
// would report a different depth than the one parts were dropped at.
static_assert(MailMessage::kMostNestedMultiparts == kMaxDepth);

// Calling it triggers the body search, which also writes the system-log line for a deeply nested
// message.
bool MailMessage::hasPartsNestedTooDeeply() const
{
    d->findBodies();
    return d->nestedTooDeeply;
}

QString MailMessage::subjectText() const
{
    // A missing Subject gives an empty string, the same as an empty one.
    return headerFieldValue(QStringLiteral("Subject")).value_or(QString());
}

QString MailMessage::senderText() const
{
    d->findAddresses();
    return d->from.empty() ? QString() : displayForm(d->from.front());
}

// The first parsed From mailbox's name is returned even when empty. Only when no mailbox parses at
// all is the whole decoded From field returned instead.
QString MailMessage::senderName() const
{
    d->findAddresses();
    if (!d->from.empty())
        return d->from.front().name;
    return headerFieldValue(QStringLiteral("From")).value_or(QString());
}

QString MailMessage::senderAddress() const
{
    d->findAddresses();
    return d->from.empty() ? QString() : d->from.front().address;
}

int MailMessage::toCount() const
{
    d->findAddresses();
    return int(d->to.size());
}

std::optional<QString> MailMessage::toRecipientAt(int index) const
{
    return d->recipientAt(d->to, index);
}

// Unlike toRecipientAt, an out-of-range index gives an empty string rather than none.
QString MailMessage::toAddressAt(int index) const
{
    d->findAddresses();
    if (index < 0 || index >= int(d->to.size()))
        return QString();
    return d->to[size_t(index)].address;
}

std::optional<QString> MailMessage::ccRecipientAt(int index) const
{
    return d->recipientAt(d->cc, index);
}

std::optional<QString> MailMessage::bccRecipientAt(int index) const
{
    return d->recipientAt(d->bcc, index);
}

// Reads the top-level header only; parts have their own through attachmentHeader.
std::optional<QString> MailMessage::headerFieldValue(const QString &name) const
{
    if (!d->message)
        return std::nullopt;
    return headerOf(GMIME_OBJECT(d->message.get()), name);
}

// Sources in order: the Date field as GMime parses it; Delivery-Date; the date after the last ";"
// of the Received field GMime's lookup finds, as in "from a by b; <date>"; the file's modification
// time in UTC; and finally referenceDate(). The function therefore never returns an invalid date
// unless referenceDate does.
QDateTime MailMessage::readerDate() const
{
    if (d->message) {
        QDateTime t = fromGDateTime(g_mime_message_get_date(d->message.get()));
        if (t.isValid())
            return t;
        t = parseHeaderDate(headerFieldValue(QStringLiteral("Delivery-Date")).value_or(QString()));
        if (t.isValid())
            return t;
        const QString received = headerFieldValue(QStringLiteral("Received")).value_or(QString());
        const qsizetype semicolon = received.lastIndexOf(QLatin1Char(';'));
        if (semicolon >= 0) {
            t = parseHeaderDate(received.mid(semicolon + 1));
            if (t.isValid())
                return t;
        }
    }
    const QFileInfo info(d->path);
    if (!d->path.isEmpty() && info.exists()) {
        const QDateTime m = info.lastModified();
        if (m.isValid())
            return m.toUTC();
    }
    return platform::referenceDate();
}

// The root's charset wins; the bodies are searched only when it has none, the HTML body's charset
// before the plain one's.
QString MailMessage::charsetName() const
{
    GMimeObject *r = d->root();
    if (!r)
        return QString();
    QByteArray charset = contentTypeParameter(r, "charset");
    if (charset.isEmpty()) {
        d->findBodies();
        charset = contentTypeParameter(d->htmlBody, "charset");
        if (charset.isEmpty())
            charset = contentTypeParameter(d->plainBody, "charset");
    }
    return QString::fromUtf8(charset).trimmed();
}

bool MailMessage::hasHTMLPart() const
{
    d->findBodies();
    return d->htmlBody != nullptr;
}

// None when there is neither a plain part nor an empty multipart whose prologue stands in for one.
std::optional<QString> MailMessage::plainTextBody() const
{
    d->findBodies();
    if (d->plainBody)
        return decodedText(d->plainBody);
    if (d->plainFromPrologue)
        return prologueText(d->root());
    return std::nullopt;
}

// The node holds its own reference to the root part, so the returned tree does not depend on a
// later load of this object.
std::optional<MimePart> MailMessage::mimeTree() const
{
    GMimeObject *r = d->root();
    if (!r)
        return std::nullopt;
    auto node = std::make_shared<MimePart::Node>();
    node->object = Ref<GMimeObject>::retain(r);
    return MimePart(std::move(node));
}

namespace {

// Depth-first search for the multipart directly holding target. Null when target is the root, lies
// deeper than kMaxDepth, or is not in the tree.
GMimeMultipart *parentOf(GMimeObject *root, GMimeObject *target, int depth = 0)
{
    if (!isMultipart(root) || depth > kMaxDepth)
        return nullptr;
    GMimeMultipart *mp = GMIME_MULTIPART(root);
    const int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) {
        GMimeObject *c = g_mime_multipart_get_part(mp, i);
        if (c == target)
            return mp;
        if (GMimeMultipart *p = parentOf(c, target, depth + 1))
            return p;
    }
    return nullptr;
}

// o itself counts, so a part contains itself.
bool subtreeContains(GMimeObject *o, GMimeObject *target, int depth = 0)
{
    if (o == target)
        return true;
    if (!isMultipart(o) || depth > kMaxDepth)
        return false;
    const int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
    for (int i = 0; i < n; ++i)
        if (subtreeContains(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), target, depth + 1))
            return true;
    return false;
}

// part is borrowed from the message tree; fileName is unique among this page's files; contentId
// has no angle brackets; location is trimmed.
struct RelatedFile
{
    GMimeObject *part;
    QString fileName;
    QString contentId;
    QString location;
};

// "a%20b.png" gives "a b.png"; the decoded bytes are read as UTF-8.
QString percentDecoded(const QString &s)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(s.toUtf8()));
}

// Rewrites cid: references (anywhere: attributes, style sheets) and content-location
// references (src, href, background and data attributes) to the written files.
void rewriteReferences(QString &html, const std::vector<RelatedFile> &files, const QString &folder)
{
    // Targets are paths relative to the page: folder "/" fileName. The folded map lets a cid
    // reference match a Content-ID that differs only in case. A later file with the same id or
    // location replaces an earlier one in every map.
    QHash<QString, QString> byId, byIdFolded, byLocation;
    for (const RelatedFile &f : files) {
        const QString target = folder + QLatin1Char('/') + f.fileName;
        if (!f.contentId.isEmpty()) {
            byId.insert(f.contentId, target);
            byIdFolded.insert(f.contentId.toLower(), target);
        }
        if (!f.location.isEmpty())
            byLocation.insert(f.location, target);
    }
    if (!byId.isEmpty()) {
        QString out;
        out.reserve(html.size());
        qsizetype pos = 0;
        for (;;) {
            // Every "cid:" in the text is examined, in any case. The id runs to the next quote,
            // parenthesis, angle bracket or whitespace, so src="cid:logo%40x" yields "logo%40x",
            // decoded to "logo@x", and with a file logo.gif becomes src="parts/logo.gif". An id
            // that matches no file is copied unchanged.
            const qsizetype at = html.indexOf(QLatin1String("cid:"), pos, Qt::CaseInsensitive);
            if (at < 0)
                break;
            qsizetype end = at + 4;
            while (end < html.size()) {
                const QChar c = html.at(end);
                if (c == u'"' || c == u'\'' || c == u')' || c == u'(' || c == u'<' || c == u'>' ||
                    c.isSpace())
                    break;
                ++end;
            }
            QString id = percentDecoded(html.mid(at + 4, end - at - 4));
            // References written as "cid:<id>" are matched without their brackets, like stored
            // Content-IDs.
            if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
                id = id.mid(1, id.size() - 2);
            QString target = byId.value(id);
            if (target.isEmpty())
                target = byIdFolded.value(id.toLower());
            out += QStringView(html).mid(pos, at - pos);
            out += target.isEmpty() ? QStringView(html).mid(at, end - at) : QStringView(target);
            pos = end;
        }
        out += QStringView(html).mid(pos);
        html = out;
    }
    if (!byLocation.isEmpty()) {
        // Only src, href, background and data attribute values are rewritten, whether
        // double-quoted, single-quoted or bare. Only the value span is replaced, so the quotes
        // stay.
        static const QRegularExpression attribute(
            QStringLiteral(R"re(\b(?:src|href|background|data)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))re"),
            QRegularExpression::CaseInsensitiveOption);
        QString out;
        out.reserve(html.size());
        qsizetype pos = 0;
        auto it = attribute.globalMatch(html);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // Exactly one of the three alternatives captures; the loop finds which one.
            int group = 1;
            while (group <= 3 && m.capturedStart(group) < 0)
                ++group;
            if (group > 3)
                continue;
            const QString value = m.captured(group);
            // The value is matched as written first and then percent-decoded, so "my%20pic.png"
            // finds a part whose location is "my pic.png". Unmatched attributes are left as they
            // are.
            QString target = byLocation.value(value.trimmed());
            if (target.isEmpty())
                target = byLocation.value(percentDecoded(value.trimmed()));
            if (target.isEmpty())
                continue;
            out += QStringView(html).mid(pos, m.capturedStart(group) - pos);
            out += target;
            pos = m.capturedEnd(group);
        }
        out += QStringView(html).mid(pos);
        html = out;
    }
}

} // namespace

// Writes the HTML body to folder/fileName and the parts it may use to folder/partsFolder, with
// references rewritten to those files. partsFolder serves both as the folder name and as the
// relative URL prefix. It fails without an HTML body, with an empty fileName or one containing
// "/", or when folder is missing.
bool MailMessage::writeHTMLWithParts(const QString &folder, const QString &fileName,
                                     const QString &partsFolder) const
{
    d->findBodies();
    GMimeObject *html = d->htmlBody;
    GMimeObject *r = d->root();
    if (!html || !r || fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return false;
    QDir dir(folder);
    if (!dir.exists())
        return false;

    // The container whose other parts the page may refer to: the nearest multipart/related
    // around the HTML, else the HTML's own multipart (stepping over an alternative).
    GMimeMultipart *container = nullptr;
    // Walks up through the HTML's ancestors and stops at the first multipart/related.
    for (GMimeMultipart *p = parentOf(r, html); p; p = parentOf(r, GMIME_OBJECT(p))) {
        if (isType(GMIME_OBJECT(p), "multipart", "related")) {
            container = p;
            break;
        }
    }
    // Without a related multipart the HTML's own parent is used, and when that is an alternative,
    // the parent above it. So mixed[alternative[plain, html], image] makes the mixed part the
    // container.
    if (!container) {
        container = parentOf(r, html);
        if (container && isType(GMIME_OBJECT(container), "multipart", "alternative")) {
            if (GMimeMultipart *up = parentOf(r, GMIME_OBJECT(container)))
                container = up;
        }
    }

    QString page = decodedText(html);
    std::vector<RelatedFile> files;
    // A mixed container may carry the page in several HTML pieces with inline pictures
    // between them; they are shown one after the other, inside the first piece's body.
    QString pieces;
    if (container) {
        const bool mixed = isType(GMIME_OBJECT(container), "multipart", "mixed");
        const int n = g_mime_multipart_get_count(container);
        bool afterHTML = false;
        QSet<QString> taken;
        for (int i = 0; i < n; ++i) {
            GMimeObject *c = g_mime_multipart_get_part(container, i);
            if (!c)
                continue;
            // The child holding the HTML (the HTML itself or an alternative around it) produces no
            // file. It marks where later pieces begin.
            if (subtreeContains(c, html)) {
                afterHTML = true;
                continue;
            }
            // Nested multiparts besides the HTML's own are skipped, with everything inside them.
            if (!isLeafPart(c))
                continue;
            const bool inlinePart = !hasAttachmentDisposition(c);
            // Further inline HTML after the page in a mixed container is appended, taking only its
            // body contents, instead of being written as a file.
            if (mixed && afterHTML && inlinePart && isType(c, "text", "html")) {
                pieces += bodyInnerHTML(decodedText(c));
                continue;
            }
            // Inline, unnamed plain text in the container is body text, neither a file nor a
            // piece.
            if (isType(c, "text", "plain") && inlinePart &&
                !g_mime_object_get_content_disposition_parameter(c, "filename"))
                continue;
            // The number is one more than the files kept so far, so made-up names run part1, part2
            // in the order written.
            RelatedFile f{c, uniqueName(relatedPartName(c, int(files.size()) + 1), taken),
                          contentIdOf(c), contentLocationOf(c)};
            // Checked against the page before any rewriting, the same way referencedByHTML
            // matches.
            const bool referenced =
                (!f.contentId.isEmpty() &&
                 page.contains(QStringLiteral("cid:") + f.contentId, Qt::CaseInsensitive)) ||
                (!f.location.isEmpty() && page.contains(f.location));
            // An inline image after the HTML that the page never mentions is shown by an added img
            // tag, so a picture sent between HTML pieces stays visible in place.
            if (mixed && afterHTML && inlinePart && isType(c, "image", "*") && !referenced)
                pieces += QStringLiteral("<img src=\"") + partsFolder + QLatin1Char('/') +
                          f.fileName + QStringLiteral("\"><br/>");
            files.push_back(f);
        }
    }
    if (!pieces.isEmpty()) {
        // Pieces go before the last "</body", else before the last "</html", else at the end of
        // the page.
        qsizetype at = page.lastIndexOf(QLatin1String("</body"), -1, Qt::CaseInsensitive);
        if (at < 0)
            at = page.lastIndexOf(QLatin1String("</html"), -1, Qt::CaseInsensitive);
        if (at < 0)
            page += pieces;
        else
            page.insert(at, pieces);
    }

    // The related parts.
    if (!dir.mkpath(partsFolder))
        return false;
    // If the parts folder cannot be opened, no part is written but the page still is. A part whose
    // write fails does not stop the others or the page.
    const QByteArray partsPath = QFile::encodeName(dir.filePath(partsFolder));
    const UniqueFd partsFd(::open(partsPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (partsFd.get() >= 0) {
        for (const RelatedFile &f : files)
            platform::replaceFileContentsAt(partsFd.get(), QFile::encodeName(f.fileName), decodedBytes(f.part),
                                            kReplaceWithoutSync);
    }
    // References are rewritten after the parts are written, to the names actually used.
    rewriteReferences(page, files, partsFolder);

    // The page, in the character set it declares when that can hold it, and then every
    // declaration names that set; else in UTF-8, and then every declaration names UTF-8 (a
    // UTF-16 or UTF-32 name included: the file holds neither).
    std::optional<QByteArray> encoded;
    // Only the declaration that governs reading is considered. A page declaring "ISO-8859-1" has
    // every declaration renamed to "ISO-8859-1" and is encoded as windows-1252. A wide or UTF-8
    // label, a set the encoder lacks, or text the set cannot hold leaves encoded empty.
    if (const std::optional<platform::HtmlCharset::Declaration> decl = platform::HtmlCharset::declaration(page)) {
        const QByteArray label = decl->name.toLatin1().toLower();
        const bool wide = label.startsWith("utf-16") || label.startsWith("utf-32") ||
                          label == "unicode";
        if (!wide && label != "utf-8" && label != "utf8") {
            // Browsers read these labels as their supersets; so do we when writing.
            QByteArray writeAs = label;
            if (label == "iso-8859-1" || label == "us-ascii" || label == "latin1")
                writeAs = "windows-1252";
            // The rewrite works on a copy, so the UTF-8 fallback starts from the untouched page.
            QString declared = page;
            platform::HtmlCharset::rewriteDeclarations(declared, decl->name);
            encoded = platform::encodeTextWithCharset(declared, writeAs);
        }
    }
    // The UTF-8 fallback renames every declaration, including UTF-16 or UTF-32 ones, since the
    // file is UTF-8.
    if (!encoded)
        platform::HtmlCharset::rewriteDeclarations(page, QStringLiteral("utf-8"));
    const QByteArray bytes = encoded ? *encoded : page.toUtf8();
    // The folder is reopened by absolute path; the page is written even when the parts folder
    // could not be opened.
    const QByteArray folderPath = QFile::encodeName(dir.absolutePath());
    const UniqueFd folderFd(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0)
        return false;
    // The result is the page write's alone; part writes do not count.
    return platform::replaceFileContentsAt(folderFd.get(), QFile::encodeName(fileName), bytes, kReplaceWithoutSync);
}

// May exceed kMaxAttachmentsToSave by up to two, since the walk stops just past it.
int MailMessage::attachmentCount() const
{
    d->findAttachments();
    return int(d->attachments.size());
}

// The given name until saveAttachments has run, then the name the file was saved under.
std::optional<QString> MailMessage::attachmentFileName(int index) const
{
    d->findAttachments();
    if (index < 0 || index >= int(d->attachments.size()))
        return std::nullopt;
    return d->attachments[size_t(index)].name;
}

// Decodes the part the first time and caches the size. An out-of-range index gives 0, as does an
// empty attachment.
qint64 MailMessage::attachmentSize(int index) const
{
    d->findAttachments();
    if (index < 0 || index >= int(d->attachments.size()))
        return 0;
    Impl::Attachment &a = d->attachments[size_t(index)];
    if (!a.size)
        a.size = decodedBytes(a.part.get()).size();
    return *a.size;
}

// Fields are read from the attachment's own part, decoded like the message's own header.
std::optional<QString> MailMessage::attachmentHeader(int index, const QString &fieldName) const
{
    d->findAttachments();
    if (index < 0 || index >= int(d->attachments.size()))
        return std::nullopt;
    return headerOf(d->attachments[size_t(index)].part.get(), fieldName);
}

// Applies to the next saveAttachments call.
void MailMessage::setReplaceExisting(bool replace)
{
    d->replaceExisting = replace;
}

// Over the limit, nothing at all is written. Otherwise it returns true only when every attachment
// was saved; failures do not stop the remaining ones.
bool MailMessage::saveAttachments(const QString &folder)
{
    d->findAttachments();
    if (d->attachments.size() > size_t(kMaxAttachmentsToSave))
        return false;
    const QByteArray folderPath = QFile::encodeName(folder);
    const UniqueFd dir(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return false;
    const int dirFd = dir.get();
    bool all = true;
    SavedNames savedNames(dirFd);
    for (Impl::Attachment &a : d->attachments) {
        // Made safe from a.name, which after an earlier successful call already holds the saved
        // name.
        const QString name = safeAttachmentName(a.name, a.part.get());
        const QByteArray bytes = decodedBytes(a.part.get());
        if (!a.size)
            a.size = bytes.size();
        // Overwrite mode writes straight to the safe name; a failed write keeps the old a.name.
        if (d->replaceExisting) {
            if (platform::replaceFileContentsAt(dirFd, QFile::encodeName(name), bytes, kReplaceWithoutSync))
                a.name = name;
            else
                all = false;
            continue;
        }
        QString candidate = name;
        bool saved = false;
        // Draw 0 tries the safe name itself; draws 1 to 201 try random variants, 202 attempts in
        // all. Any error other than a taken name stops at once.
        for (int draw = 0; draw <= 201; ++draw) {
            if (writeNewFile(dirFd, QFile::encodeName(candidate), bytes)) {
                saved = true;
                // Recorded so later attachments of the same name also compare against this file,
                // once the folder has been listed.
                savedNames.add(candidate);
                break;
            }
            if (errno != EEXIST)
                break;
            // The same attachment saved before (by a run that was cut off, say) is used as it is.
            if (draw == 0) {
                // Only after the plain name turns out to be taken, and only once per attachment. A
                // matching file is reused as it is and its name recorded; nothing is written.
                if (const std::optional<QString> same = identicalSavedFile(dirFd, savedNames, name, bytes)) {
                    candidate = *same;
                    saved = true;
                    break;
                }
            }
            if (draw == 201)
                break;
            candidate = withRandomPart(name);
        }
        // The saved name, possibly a random variant or an earlier identical file, replaces the
        // given name.
        if (saved)
            a.name = candidate;
        else
            all = false;
    }
    return all;
}
