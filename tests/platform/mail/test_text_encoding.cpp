// Text encodings: identifiers, the IANA name lookup, strict conversions both ways, lenient mail
// decoding, and reading a file whose encoding is detected.
#include "TextEncoding.h"
#include "StrictDecode.h"

#include <QFile>
#include <QTemporaryDir>

#include <type_traits>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Writes the bytes and returns the full path. The QFile closes as it leaves scope, so the reader
// under test sees the complete contents.
QString writeFile(const QTemporaryDir &dir, const char *name, const QByteArray &bytes)
{
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace

TEST(TextEncoding, CoreFoundationNumbersToEncodings)
{
    // Core Foundation number, the platform's integer for the encoding.
    const std::pair<quint32, quint32> cases[] = {
        {0x0600, 1},           {0x08000100, 4},          {0x0201, 5},          {0x0500, 12},
        {0x0000, 30},          {0x0420, 8},              {0x0501, 15},         {0x0100, 10},
        {0x0A01, 0x80000A01u}, {0x0A02, 0x80000A02u},    {0x0209, 0x80000209u},
        {0x10000100, 0x90000100u},
    };
    // Each pair is checked both ways. The encoding built from a Core Foundation number reports
    // both integers back, is valid, and equals the encoding built from its value, so the two
    // factory functions agree.
    for (const auto &[cf, value] : cases) {
        const StringEncoding e = StringEncoding::fromCFEncoding(cf);
        EXPECT_EQ(e.value(), value) << std::hex << cf;
        EXPECT_EQ(e.cfEncoding(), cf) << std::hex << cf;
        EXPECT_TRUE(e.isValid()) << std::hex << cf;
        EXPECT_EQ(StringEncoding::fromValue(value), e) << std::hex << cf;
    }
    EXPECT_EQ(StringEncoding::fromCFEncoding(0x0500), Encoding::WindowsCP1252);
    EXPECT_EQ(StringEncoding::fromCFEncoding(0x10000100), Encoding::UTF16BigEndian);
    // The Encoding enumerator named ShiftJIS is not the encoding built from the Core Foundation
    // constant of the same name, so matching names in the two enumerations do not mean the
    // encodings are equal.
    EXPECT_NE(Encoding::ShiftJIS, StringEncoding::fromCFEncoding(CFEncoding::ShiftJIS));
}

TEST(TextEncoding, InvalidEncodings)
{
    const StringEncoding invalid[] = {
        StringEncoding(), StringEncoding::fromCFEncoding(CFEncoding::Invalid),
        StringEncoding::fromValue(0), StringEncoding::fromValue(999), StringEncoding::fromValue(0xFFFFFFFFu),
    };
    // Every invalid encoding maps back to CFEncoding::Invalid, is not supported, and makes
    // decodeText give no value.
    for (const StringEncoding e : invalid) {
        EXPECT_FALSE(e.isValid()) << std::hex << e.value();
        EXPECT_EQ(e.cfEncoding(), CFEncoding::Invalid) << std::hex << e.value();
        EXPECT_FALSE(isSupportedEncoding(e));
        EXPECT_EQ(decodeText("x", e), std::nullopt);
    }
    // A default-constructed encoding holds 0xFFFFFFFF and equals the one built from
    // CFEncoding::Invalid.
    EXPECT_EQ(StringEncoding().value(), 0xFFFFFFFFu);
    EXPECT_EQ(StringEncoding(), StringEncoding::fromCFEncoding(CFEncoding::Invalid));
    // Well formed, but no encoding we can convert.
    EXPECT_TRUE(StringEncoding::fromValue(0x8FFFFFFFu).isValid());
    EXPECT_FALSE(isSupportedEncoding(StringEncoding::fromValue(0x8FFFFFFFu)));
    // Integers and encodings do not turn into each other unasked.
    static_assert(!std::is_convertible_v<StringEncoding, quint32>);
    static_assert(!std::is_convertible_v<quint32, StringEncoding>);
    // Even an explicit conversion to quint32 is refused, so reading the integer always goes
    // through value().
    static_assert(!std::is_constructible_v<quint32, StringEncoding>);
}

TEST(TextEncoding, IANANameLookup)
{
    const std::pair<const char *, quint32> cases[] = {
        {"UTF-8", 0x08000100},       {"utf8", 0x08000100},     {"ISO-8859-15", 0x020F},
        {"latin1", 0x0201},          {"csISOLatin2", 0x0202},  {"cp1253", 0x0503},
        {"windows-1257", 0x0507},    {"Big5", 0x0A03},         {"EUC-KR", 0x0940},
        {"ks_c_5601-1987", 0x0422},  {"GB2312", 0x0930},       {"gb18030", 0x0632},
        {"Shift_JIS", 0x0A01},       {"windows-31j", 0x0420},  {"KOI8-U", 0x0A08},
        {"x-mac-cyrillic", 0x0007},  {"utf-16le", 0x14000100}, {"no-such-charset", CFEncoding::Invalid},
        {"", CFEncoding::Invalid},
    };
    // Lookup accepts aliases and any letter case, for example "utf8" and "latin1". Unknown and
    // empty names give CFEncoding::Invalid.
    for (const auto &[name, cf] : cases)
        EXPECT_EQ(cfEncodingFromIANACharsetName(QString::fromLatin1(name)), cf) << name;
    // The reverse lookup returns lower-case names and a null QString for a value it does not know.
    EXPECT_EQ(ianaCharsetNameOfEncoding(Encoding::UTF8), QStringLiteral("utf-8"));
    EXPECT_EQ(ianaCharsetNameOfEncoding(StringEncoding::fromValue(0x80000A01u)), QStringLiteral("shift_jis"));
    EXPECT_EQ(ianaCharsetNameOfEncoding(StringEncoding::fromValue(12345)), QString());
}

TEST(TextEncoding, StrictConversionsBothWays)
{
    struct Case
    {
        StringEncoding encoding;
        const char *text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {Encoding::UTF8, "Grüße", "Gr\xc3\xbc\xc3\x9f" "e"},
        {Encoding::ISOLatin1, "café", "caf\xe9"},
        {Encoding::WindowsCP1252, "“quoted” €", "\x93quoted\x94 \x80"},
        {Encoding::WindowsCP1251, "Привет", "\xcf\xf0\xe8\xe2\xe5\xf2"},
        {Encoding::MacOSRoman, "café", "caf\x8e"},
        {StringEncoding::fromCFEncoding(CFEncoding::KOI8_R), "Привет", "\xf0\xd2\xc9\xd7\xc5\xd4"},
        {StringEncoding::fromCFEncoding(CFEncoding::ShiftJIS), "東京", "\x93\x8c\x8b\x9e"},
        {Encoding::ISO2022JP, "東京", "\x1b$BEl5~\x1b(B"},
        {Encoding::JapaneseEUC, "東京", "\xc5\xec\xb5\xfe"},
    };
    // Each case must decode to the text and encode back to exactly the same bytes, and its
    // encoding must be reported as supported.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeText(c.bytes, c.encoding), QString::fromUtf8(c.text));
        EXPECT_EQ(encodeText(QString::fromUtf8(c.text), c.encoding), c.bytes);
        EXPECT_TRUE(isSupportedEncoding(c.encoding));
    }
    // What an encoding cannot hold, or bytes it does not allow.
    EXPECT_EQ(encodeText(QStringLiteral("東京"), Encoding::ISOLatin1), std::nullopt);
    EXPECT_EQ(encodeText(QStringLiteral("é"), Encoding::ASCII), std::nullopt);
    EXPECT_EQ(decodeText("\xff\xfe\xfd", Encoding::UTF8), std::nullopt);
    EXPECT_EQ(decodeText("\xed\xa0\x80", Encoding::UTF8), std::nullopt); // a surrogate
    EXPECT_EQ(decodeText("caf\xe9", Encoding::ASCII), std::nullopt);
    EXPECT_EQ(decodeText("x", StringEncoding::fromValue(0x8FFFFFFFu)), std::nullopt);
    // Empty input decodes to an empty string, not to a failure.
    EXPECT_EQ(decodeText(QByteArray(), Encoding::UTF8), QString());
    // UTF-16 honours its byte order mark and writes one.
    EXPECT_EQ(decodeText(QByteArray("\xff\xfeh\0i\0", 6), Encoding::Unicode), QStringLiteral("hi"));
    const std::optional<QByteArray> utf16 = encodeText(QStringLiteral("hi"), Encoding::Unicode);
    ASSERT_TRUE(utf16);
    // 6 bytes: a 2-byte byte order mark plus 2 bytes for each of the two characters. Either byte
    // order is accepted.
    EXPECT_EQ(utf16->size(), 6);
    EXPECT_TRUE(utf16->startsWith("\xff\xfe") || utf16->startsWith("\xfe\xff"));
    EXPECT_EQ(decodeText(*utf16, Encoding::Unicode), QStringLiteral("hi"));
}

// The numbered and the named strict decoders give the same answer, undefined bytes of the
// Windows code pages included.
TEST(TextEncoding, StrictDecodersAgree)
{
    struct Case
    {
        QByteArray bytes;
        StringEncoding encoding;
        const char *icuName;
        bool decodes;
    };
    // decodes fixes the expected outcome, so the two decoders cannot pass by failing together. A
    // lone UTF-8 byte order mark decodes to empty text, and ISO-8859-1 accepts 0x81.
    const Case cases[] = {
        {"ok \x81", Encoding::WindowsCP1250, "windows-1250", false},
        {"\x8a\xe8", Encoding::WindowsCP1250, "windows-1250", true},
        {"ok \x81", Encoding::WindowsCP1252, "windows-1252", false},
        {"\xcf\xf0\xe8", Encoding::WindowsCP1251, "windows-1251", true},
        {"\xef\xbb\xbfhi", Encoding::UTF8, "UTF-8", true},
        {"\xef\xbb\xbf", Encoding::UTF8, "UTF-8", true},
        {"\xed\xa0\x80", Encoding::UTF8, "UTF-8", false},
        {"caf\xe9", Encoding::ASCII, "US-ASCII", false},
        {"caf\x81", Encoding::ISOLatin1, "ISO-8859-1", true},
    };
    for (const Case &c : cases) {
        const std::optional<QString> numbered = decodeText(c.bytes, c.encoding);
        const std::optional<QString> named = decodeStrict(c.bytes, c.icuName);
        EXPECT_EQ(numbered.has_value(), c.decodes) << c.icuName;
        EXPECT_EQ(numbered, named) << c.icuName;
    }
}

// Every UTF-8 reader says the same of every short byte sequence: the numbered decoder, the
// named one, and the one by character-set name.
TEST(TextEncoding, StrictUTF8DecodersAgreeOnShortSequences)
{
    // Builds bytes from ints. char(v) keeps the low 8 bits, so values 128 to 255 become the
    // matching high bytes.
    const auto bytesOf = [](std::initializer_list<int> values) {
        QByteArray bytes;
        for (int v : values)
            bytes.append(char(v));
        return bytes;
    };
    std::vector<QByteArray> samples;
    // 256 single bytes and all 65536 two-byte pairs.
    for (int a = 0; a < 256; ++a) {
        samples.push_back(QByteArray(1, char(a)));
        for (int b = 0; b < 256; ++b)
            samples.push_back(bytesOf({a, b}));
    }
    // Three and four bytes: every lead byte from 0xE0, with continuation bytes at the edges of
    // the ranges that decide validity.
    const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBB, 0xBF, 0xC0, 0xFF};
    // 32 lead bytes from 0xE0 to 0xFF with 11 edge values per following byte give 3872 three-byte
    // and 42592 four-byte samples, 112256 samples in all.
    for (int a = 0xE0; a < 256; ++a)
        for (unsigned char b : edges)
            for (unsigned char c : edges) {
                samples.push_back(bytesOf({a, b, c}));
                for (unsigned char d : edges)
                    samples.push_back(bytesOf({a, b, c, d}));
            }
    int differ = 0;
    for (const QByteArray &bytes : samples) {
        const std::optional<QString> numbered = decodeText(bytes, Encoding::UTF8);
        const std::optional<QString> named = decodeStrict(bytes, "UTF-8");
        const std::optional<QString> byCharset = decodeTextWithCharset(bytes, "utf-8");
        // The three optionals must all be equal: the same success and, on success, the same text.
        if (numbered != named || numbered != byCharset) {
            // Only the first five disagreements are reported, to keep output short. The total is
            // checked after the loop.
            if (++differ <= 5)
                ADD_FAILURE() << "differ on " << bytes.toHex().constData();
        }
    }
    EXPECT_EQ(differ, 0);
}

TEST(TextEncoding, CharsetNamesAsMailUsesThem)
{
    // decodeTextWithCharset takes charset labels as mail writes them, including ones outside the
    // core encoding table; unknown labels give no value.
    EXPECT_EQ(decodeTextWithCharset("\xb0\xa1", "ks_c_5601-1987"), QStringLiteral("가"));
    EXPECT_EQ(decodeTextWithCharset("+AOk-", "unicode-1-1-utf-7"), QStringLiteral("é"));
    EXPECT_EQ(decodeTextWithCharset("x", "no-such-charset"), std::nullopt);
    EXPECT_EQ(encodeTextWithCharset(QStringLiteral("é"), "iso-8859-1"), QByteArray("\xe9"));
}

TEST(TextEncoding, MailTextIsDecodedLeniently)
{
    struct Case
    {
        QByteArray bytes;
        QByteArray charset;
        const char *text;
    };
    const Case cases[] = {
        {"\x93hi\x94", "iso-8859-1", "“hi”"},            // read as its superset
        {"caf\xe9", "utf-8", "café"},                    // a wrong label
        {"caf\xc3\xa9", "", "café"},                     // no label: valid UTF-8
        {"caf\xe9", "", "café"},                         // no label: not UTF-8
        {"caf\xc3\xa9", "x-no-such", "café"},
        {"\xcf\xf0\xe8", "\"Windows-1251\"", "При"},     // quoted and in any case
        {"\x1b$BEl5~\x1b(B", "iso-2022-jp", "東京"},
        {"ok \x81", "windows-1252", "ok \xc2\x81"},      // undefined in the code page
    };
    // decodeMailText always returns text, never a failure. It falls back when the label is
    // missing, wrong or unknown, strips quotes and ignores case in the label, and keeps a byte
    // undefined in the code page as U+0081.
    for (const Case &c : cases)
        EXPECT_EQ(decodeMailText(c.bytes, c.charset), QString::fromUtf8(c.text)) << c.text;
    // Bytes that are not valid EUC-JP still produce some text instead of an empty string.
    EXPECT_FALSE(decodeMailText("\xa4\xa4\xff", "euc-jp").isEmpty());
}

TEST(TextEncoding, ReadingAFileDetectsItsEncoding)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QByteArray bytes;
        StringEncoding encoding;
        const char *text;
    };
    const QByteArray russian1251 =
        "\xcf\xf0\xe8\xe2\xe5\xf2, \xea\xe0\xea \xe4\xe5\xeb\xe0? \xdd\xf2\xee \xef\xf0\xee\xf1\xf2\xee\xe9 "
        "\xf2\xe5\xea\xf1\xf2 \xed\xe0 \xf0\xf3\xf1\xf1\xea\xee\xec \xff\xe7\xfb\xea\xe5, \xea\xee\xf2\xee\xf0\xfb\xe9 "
        "\xed\xf3\xe6\xed\xee \xf0\xe0\xf1\xef\xee\xe7\xed\xe0\xf2\xfc. \xcc\xfb \xef\xe8\xf8\xe5\xec \xef\xe8\xf1\xfc\xec\xee "
        "\xe4\xf0\xf3\xe3\xf3 \xe8 \xe6\xe4\xb8\xec \xee\xf2\xe2\xe5\xf2\xe0.\n";
    // A byte order mark, then a meta declaration, settles the encoding. A file of plain ASCII with
    // no declaration is reported as UTF-8, while an ISO-8859-1 declaration is reported as
    // Windows-1252 even when every byte is ASCII.
    const Case cases[] = {
        {"utf8.txt", "Grüße\n", Encoding::UTF8, "Grüße\n"},
        {"bom8.txt", "\xef\xbb\xbfhi", Encoding::UTF8, "hi"},
        {"bom16.txt", QByteArray("\xff\xfeh\0i\0", 6), Encoding::Unicode, "hi"},
        {"meta.html", "<html><head><meta charset=\"windows-1251\"></head><body>\xcf\xf0\xe8</body></html>",
         Encoding::WindowsCP1251, "<html><head><meta charset=\"windows-1251\"></head><body>При</body></html>"},
        // Plain ASCII that declares its character set.
        {"ascii.html", "<html><head><meta charset=\"iso-8859-1\"></head>&eacute;</html>",
         Encoding::WindowsCP1252, "<html><head><meta charset=\"iso-8859-1\"></head>&eacute;</html>"},
        {"jis.html", "<meta charset=\"iso-2022-jp\">\x1b$BEl5~\x1b(B", Encoding::ISO2022JP,
         "<meta charset=\"iso-2022-jp\">東京"},
        {"ascii.txt", "plain", Encoding::UTF8, "plain"},
        // A declaration inside a comment is none: the real one after it counts.
        {"comment.html",
         "<html><head><!-- <meta charset=\"koi8-r\"> --><meta charset=\"windows-1251\"></head><body>\xcf\xf0\xe8</body></html>",
         Encoding::WindowsCP1251,
         "<html><head><!-- <meta charset=\"koi8-r\"> --><meta charset=\"windows-1251\"></head><body>При</body></html>"},
        // A Latin 1 declaration reads as the code page browsers use for it.
        {"latin.html", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">\x93x\x94",
         Encoding::WindowsCP1252, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">“x”"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set by the reader to the encoding it chose, so each case checks both the text and that
        // choice.
        StringEncoding used;
        EXPECT_EQ(readTextFileDetectingEncoding(writeFile(dir, c.name, c.bytes), &used),
                  QString::fromUtf8(c.text));
        EXPECT_EQ(used, c.encoding);
    }

    // No declaration: the detector decides.
    StringEncoding used;
    // The Russian sample has no mark or declaration, so only the content-based detector can choose
    // Windows-1251.
    const std::optional<QString> text =
        readTextFileDetectingEncoding(writeFile(dir, "ru.txt", russian1251), &used);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->startsWith(QStringLiteral("Привет, как дела?")));
    EXPECT_EQ(used, Encoding::WindowsCP1251);

    // Set beforehand so the test can show that a failed read leaves the out-parameter untouched.
    used = Encoding::MacOSRoman;
    EXPECT_EQ(readTextFileDetectingEncoding(dir.filePath(QStringLiteral("missing.txt")), &used), std::nullopt);
    EXPECT_EQ(used, Encoding::MacOSRoman);
}

TEST(TextEncoding, ReadingAndWritingInAGivenEncoding)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.html"));
    // writeTextFile returns whether the text was encoded and written. readTextFile decodes
    // strictly, so the Latin-1 byte for é is refused as UTF-8.
    EXPECT_TRUE(writeTextFile(path, QStringLiteral("café"), Encoding::ISOLatin1));
    EXPECT_EQ(readTextFile(path, Encoding::ISOLatin1), QStringLiteral("café"));
    EXPECT_EQ(readTextFile(path, Encoding::UTF8), std::nullopt);
    // A text the encoding cannot hold writes nothing.
    EXPECT_FALSE(writeTextFile(path, QStringLiteral("東京"), Encoding::ISOLatin1));
    EXPECT_EQ(readTextFile(path, Encoding::ISOLatin1), QStringLiteral("café"));
    EXPECT_TRUE(writeTextFile(path, QStringLiteral("東京"), Encoding::UTF8, false));
    EXPECT_EQ(readTextFile(path, Encoding::UTF8), QStringLiteral("東京"));
    // A folder that does not exist makes the write fail rather than be created.
    EXPECT_FALSE(writeTextFile(dir.filePath(QStringLiteral("no/such/folder.txt")), QStringLiteral("x"), Encoding::UTF8));
}
