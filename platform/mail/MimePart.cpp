// MIME parts, and the GMime glue shared with MailMessage.
#include "MimePart.h"

#include "GMimeSupport.h"
#include "TextEncoding.h"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::gmime {

namespace {
GMimeParserOptions *gOptions = nullptr;
std::once_flag gInit;
} // namespace

void ensureInitialised()
{
    // std::call_once makes the first caller of either function build the options exactly once,
    // even when threads race; gOptions then stays for the rest of the program and is never freed
    // here.
    std::call_once(gInit, [] {
        g_mime_init();
        gOptions = g_mime_parser_options_new();
        g_mime_parser_options_set_address_compliance_mode(gOptions, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(gOptions, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_rfc2047_compliance_mode(gOptions, GMIME_RFC_COMPLIANCE_LOOSE);
        // Loose compliance lets the parser accept malformed addresses, parameters and encoded
        // words rather than reject them.
        g_mime_parser_options_set_allow_addresses_without_domain(gOptions, TRUE);
        // Raw 8-bit header text: UTF-8 when it is, else the common Western code page; ISO
        // Latin 1 takes whatever is left.
        static const char *fallback[] = {"utf-8", "windows-1252", "iso-8859-1", nullptr};
        g_mime_parser_options_set_fallback_charsets(gOptions, fallback);
    });
}

GMimeParserOptions *parserOptions()
{
    ensureInitialised();
    return gOptions;
}

// Takes a g_malloc'd UTF-8 string from GMime, copies it into a QString and frees it; a null
// pointer gives a null QString.
QString takeUtf8(char *p)
{
    if (!p)
        return QString();
    QString s = QString::fromUtf8(p);
    g_free(p);
    return s;
}

bool isType(GMimeObject *o, const char *type, const char *subtype)
{
    if (!o)
        return false;
    GMimeContentType *ct = g_mime_object_get_content_type(o);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

bool isMultipart(GMimeObject *o) { return o && GMIME_IS_MULTIPART(o); }
bool isLeafPart(GMimeObject *o) { return o && GMIME_IS_PART(o); }
bool isMessagePart(GMimeObject *o) { return o && GMIME_IS_MESSAGE_PART(o); }

// Walks nested multiparts with an explicit stack instead of recursion, so deep nesting cannot
// exhaust the call stack; only multipart children are pushed, as leaves add no level. Example:
// depth 0 and a multipart with one child gives true (0 + 1 > 0); depth 1 and a multipart of leaves
// only gives false.
bool hasPartsDeeperThan(GMimeObject *o, int depth)
{
    std::vector<std::pair<GMimeObject *, int>> pending;
    if (isMultipart(o))
        pending.emplace_back(o, 0);
    while (!pending.empty()) {
        const auto [multipart, level] = pending.back();
        pending.pop_back();
        const int n = g_mime_multipart_get_count(GMIME_MULTIPART(multipart));
        if (n > 0 && level + 1 > depth)
            return true;
        for (int i = 0; i < n; ++i) {
            GMimeObject *child = g_mime_multipart_get_part(GMIME_MULTIPART(multipart), i);
            if (isMultipart(child))
                pending.emplace_back(child, level + 1);
        }
    }
    return false;
}

bool hasAttachmentDisposition(GMimeObject *o)
{
    const char *d = o ? g_mime_object_get_disposition(o) : nullptr;
    return d && g_ascii_strcasecmp(d, "attachment") == 0;
}

QByteArray contentTypeParameter(GMimeObject *o, const char *name)
{
    const char *v = o ? g_mime_object_get_content_type_parameter(o, name) : nullptr;
    return v ? QByteArray(v) : QByteArray();
}

// A part without a content type is reported as text/plain; the name is lower-cased so callers can
// compare it directly.
QString mimeTypeName(GMimeObject *o)
{
    GMimeContentType *ct = o ? g_mime_object_get_content_type(o) : nullptr;
    if (!ct)
        return QStringLiteral("text/plain");
    return takeUtf8(g_mime_content_type_get_mime_type(ct)).toLower();
}

namespace {

// Rewinds before reading and again after, so the stream is left at its start for the next reader;
// the length is only a reservation hint, used when it is known and under 2^31 bytes.
QByteArray readWholeStream(GMimeStream *stream)
{
    QByteArray out;
    if (!stream)
        return out;
    g_mime_stream_reset(stream);
    const gint64 length = g_mime_stream_length(stream);
    if (length > 0 && length < (gint64(1) << 31))
        out.reserve(qsizetype(length));
    char buf[65536];
    for (;;) {
        const ssize_t n = g_mime_stream_read(stream, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    g_mime_stream_reset(stream);
    return out;
}

// Base64 as mail really carries it: characters outside the alphabet (line breaks, blanks,
// stray punctuation) are skipped, "=" ends nothing, and a last group without its padding still
// gives its bytes.
QByteArray decodeBase64Leniently(const QByteArray &in)
{
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    QByteArray out;
    out.reserve(in.size() / 4 * 3 + 3);
    quint32 acc = 0;
    int bits = 0;
    for (char ch : in) {
        const signed char v = table[static_cast<unsigned char>(ch)];
        if (v < 0)
            continue;
        // acc keeps shifting left and its high bits are lost as the quint32 wraps; only its lowest
        // bits + 8 bits are read, so that loss does no harm. Example: "TWFu" gives the values 19,
        // 22, 5, 46; after 22, bits is 12 and the byte is 1238 >> 4 = 77 ('M'); 'a' and 'n'
        // follow, giving "Man".
        acc = (acc << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace

QByteArray decodedBytes(GMimeObject *o)
{
    if (!o)
        return QByteArray();
    // A multipart's bytes are its prologue, the text before the first boundary; a message part
    // gives its whole embedded message serialised back to text.
    if (isMultipart(o)) {
        const char *prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(o));
        return prologue ? QByteArray(prologue) : QByteArray();
    }
    if (isMessagePart(o)) {
        GMimeMessage *m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
        if (!m)
            return QByteArray();
        std::unique_ptr<char, GFreeDeleter> s(
            g_mime_object_to_string(GMIME_OBJECT(m), nullptr));
        return s ? QByteArray(s.get()) : QByteArray();
    }
    if (!isLeafPart(o))
        return QByteArray();
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(o));
    if (!content)
        return QByteArray();
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    // Identity codings are read as stored and base64 goes through the lenient decoder above; every
    // other coding (quoted-printable, uuencode) is decoded by GMime while it writes into a memory
    // stream.
    switch (encoding) {
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
        return readWholeStream(g_mime_data_wrapper_get_stream(content));
    case GMIME_CONTENT_ENCODING_BASE64:
        return decodeBase64Leniently(readWholeStream(g_mime_data_wrapper_get_stream(content)));
    default: {
        Ref<GMimeStream> mem = Ref<GMimeStream>::adopt(g_mime_stream_mem_new());
        g_mime_data_wrapper_write_to_stream(content, mem.get());
        GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
        // QByteArray(data, len) copies the bytes, so the result stays valid once mem is gone.
        return array ? QByteArray(reinterpret_cast<const char *>(array->data), array->len)
                     : QByteArray();
    }
    }
}

QString decodedText(GMimeObject *o)
{
    const QByteArray bytes = decodedBytes(o);
    // Only text leaves go through their declared charset; other bodies are UTF-8 when valid, else
    // Latin 1, which maps every byte and so never fails.
    if (isLeafPart(o) && isType(o, "text", "*"))
        return platform::decodeMailText(bytes, contentTypeParameter(o, "charset"));
    if (platform::isValidUTF8(bytes))
        return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

QString prologueText(GMimeObject *o)
{
    if (!isMultipart(o))
        return QString();
    const char *prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(o));
    // The prologue is decoded with the multipart's own charset parameter; an empty one leaves
    // decodeMailText to its UTF-8 and windows-1252 fallbacks.
    return prologue ? platform::decodeMailText(QByteArray(prologue),
                                               contentTypeParameter(o, "charset"))
                    : QString();
}

} // namespace platform::gmime

using namespace platform::gmime;

MimePart::MimePart(std::shared_ptr<const Node> node) : d(std::move(node)) {}

int MimePart::partCount() const
{
    // A handle without a node answers 0 rather than failing.
    GMimeObject *o = d ? d->object.get() : nullptr;
    return isMultipart(o) ? g_mime_multipart_get_count(GMIME_MULTIPART(o)) : 0;
}

std::optional<MimePart> MimePart::partAt(int index) const
{
    if (index < 0 || index >= partCount())
        return std::nullopt;
    // The range check through partCount() has already ensured that d is set and that the object is
    // a multipart.
    GMimeObject *child = g_mime_multipart_get_part(GMIME_MULTIPART(d->object.get()), index);
    if (!child)
        return std::nullopt;
    auto node = std::make_shared<Node>();
    // The new node holds the child through its own Ref, apart from this handle's node.
    node->object = Ref<GMimeObject>::retain(child);
    return MimePart(std::move(node));
}

bool MimePart::isMixedMultipart() const
{
    GMimeObject *o = d ? d->object.get() : nullptr;
    return isMultipart(o) && isType(o, "multipart", "mixed");
}

bool MimePart::isTextPlain() const
{
    return d && isType(d->object.get(), "text", "plain");
}

QString MimePart::decodedBody() const
{
    if (!d)
        return QString();
    GMimeObject *o = d->object.get();
    if (isMultipart(o))
        return prologueText(o);
    return decodedText(o);
}
