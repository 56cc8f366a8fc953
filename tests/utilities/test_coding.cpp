/*
 * Exercises the base 64 encoder and decoder, the quoted-printable decoder and its raw-buffer
 * worker, and the trimming of a UTF-8 character cut off at the end of a byte array. Base 64 is
 * checked in both directions against fixed vectors. It is then checked against decoding rules for
 * padding, white space and stray characters, against every byte value, against a missing input,
 * and against a first use from two threads at once. The quoted-printable cases cover escapes, soft
 * line breaks and truncated input through the wrapper that returns an optional. The worker tests
 * pin down its underscore flag, its byte count and its refusal to write past the capacity it is
 * given.
 */
#include "Coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// One encoding pair used both ways: the bytes must encode to exactly this text, and the text must
// decode back to the same bytes.
struct Base64Vector
{
    const char *bytes;
    const char *text;
};

class Base64Rfc4648 : public ::testing::TestWithParam<Base64Vector>
{
};

TEST_P(Base64Rfc4648, EncodesAndDecodes)
{
    const QByteArray bytes(GetParam().bytes);
    const QString text = QString::fromLatin1(GetParam().text);
    EXPECT_EQ(base64EncodedString(bytes), text);
    const std::optional<QByteArray> decoded = dataWithBase64EncodedString(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
}

// The inputs grow from zero to six bytes, so each remainder mod 3 appears twice. For example, "f"
// is 8 bits: it fills one 6-bit character and 2 bits of a second, and two '=' complete the group
// of four.
INSTANTIATE_TEST_SUITE_P(Vectors, Base64Rfc4648,
                         ::testing::Values(Base64Vector{"", ""}, Base64Vector{"f", "Zg=="},
                                           Base64Vector{"fo", "Zm8="}, Base64Vector{"foo", "Zm9v"},
                                           Base64Vector{"foob", "Zm9vYg=="}, Base64Vector{"fooba", "Zm9vYmE="},
                                           Base64Vector{"foobar", "Zm9vYmFy"}));

// A decode case whose bytes are nullopt when the text must be refused; name becomes the test name,
// so it must be a valid gtest identifier.
struct Base64DecodeCase
{
    const char *name;
    QString text;
    std::optional<QByteArray> bytes;
};

class Base64Decode : public ::testing::TestWithParam<Base64DecodeCase>
{
};

TEST_P(Base64Decode, FollowsTheRules)
{
    EXPECT_EQ(dataWithBase64EncodedString(GetParam().text), GetParam().bytes);
}

// These cases define a lenient decoder. Missing or extra '=', white space, and an '=' inside the
// text are skipped. Any character outside the standard alphabet, including the URL-safe '-' and
// '_' and non-ASCII letters, refuses the whole text. So does a dangling fifth character, whose 6
// bits cannot make a byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Decode,
    ::testing::Values(
        Base64DecodeCase{"no_padding_one", "Zg", QByteArray("f")},
        Base64DecodeCase{"no_padding_two", "Zm8", QByteArray("fo")},
        Base64DecodeCase{"line_feed", "Zm9v\nYmFy", QByteArray("foobar")},
        Base64DecodeCase{"all_white_space", " Zm\t9v\r\nYm\vFy\f ", QByteArray("foobar")},
        Base64DecodeCase{"equals_in_the_middle", "Zm9v=YmFy", QByteArray("foobar")},
        Base64DecodeCase{"extra_padding", "Zg====", QByteArray("f")},
        Base64DecodeCase{"only_padding", "====", QByteArray("")},
        Base64DecodeCase{"bang", "Zm9v!", std::nullopt},
        Base64DecodeCase{"url_safe_dash", "Zm9-", std::nullopt},
        Base64DecodeCase{"url_safe_underscore", "Zm9_", std::nullopt},
        Base64DecodeCase{"accented", QString::fromUtf8("Zm9v\xC3\xA9"), std::nullopt},
        Base64DecodeCase{"dangling", "Zm9vY", std::nullopt},
        Base64DecodeCase{"high_bits", "/+/+", QByteArray("\xFF\xEF\xFE")}),
    [](const ::testing::TestParamInfo<Base64DecodeCase> &info) { return std::string(info.param.name); });

// Empty input is not an error: decoding gives an engaged optional holding no bytes, and encoding
// gives an empty but non-null QString.
TEST(Base64, EmptyTextGivesEmptyData)
{
    const std::optional<QByteArray> d = dataWithBase64EncodedString(QStringLiteral(""));
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->isEmpty());
    const QString e = base64EncodedString(QByteArray());
    EXPECT_FALSE(e.isNull());
    EXPECT_TRUE(e.isEmpty());
}

// Passing nullopt instead of a string throws std::invalid_argument, while bad text only yields
// nullopt; the exact message is part of what is checked.
TEST(Base64, MissingTextIsACallerError)
{
    try {
        (void)dataWithBase64EncodedString(std::nullopt);
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "error in base 64 - no string");
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // Dropping 0 to 3 bytes from the 256-byte run gives lengths 256, 255, 254 and 253, with
    // remainders mod 3 of 1, 0, 2 and 1, so every padding shape is hit. Qt's own toBase64 serves
    // as the reference.
    for (int cut = 0; cut < 4; ++cut) {
        const QByteArray bytes = all.left(all.size() - cut);
        const QString text = base64EncodedString(bytes);
        // Padding is always written: 253 bytes are 84 full groups plus one leftover byte, so 85
        // groups of four give 340 characters.
        EXPECT_EQ(text.size() % 4, 0);
        EXPECT_EQ(text, QString::fromLatin1(bytes.toBase64()));
        EXPECT_EQ(dataWithBase64EncodedString(text), bytes);
    }
}

TEST(Base64, FirstDecodesOnTwoThreads)
{
    // The decoding table is made once even when two threads ask for it together.
    std::optional<QByteArray> a, b;
    std::thread ta([&] { a = dataWithBase64EncodedString(QStringLiteral("Zm9vYmFy")); });
    std::thread tb([&] { b = dataWithBase64EncodedString(QStringLiteral("Zm9vYmFy")); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, QByteArray("foobar"));
    EXPECT_EQ(b, QByteArray("foobar"));
}

// A quoted-printable case; out is nullopt when the input must be refused.
struct QpCase
{
    const char *name;
    QByteArray in;
    std::optional<QByteArray> out;
};

class QuotedPrintable : public ::testing::TestWithParam<QpCase>
{
};

TEST_P(QuotedPrintable, Decodes)
{
    EXPECT_EQ(dataByDecodingQuotedPrintable(GetParam().in), GetParam().out);
}

// The wrapper turns '_' into a space and accepts hex digits in either case. For an '=' not
// followed by two hex digits, it drops the '=' and keeps what follows. A soft break ('=' then
// CRLF, LF, two LFs, or LF then CR) is removed, but '=' followed by a space is not a break. Input
// ending in '=' or in '=' plus one digit is refused, while a soft break at the very end is
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Bytes, QuotedPrintable,
    ::testing::Values(QpCase{"upper_hex", "a=3Db", QByteArray("a=b")},
                      QpCase{"lower_hex", "a=3db", QByteArray("a=b")},
                      QpCase{"underscore", "a_b", QByteArray("a b")},
                      QpCase{"not_hex_both", "=ZZ", QByteArray("ZZ")},
                      QpCase{"not_hex_second", "=4G", QByteArray("4G")},
                      QpCase{"soft_break_crlf", "ab=\r\ncd", QByteArray("abcd")},
                      QpCase{"soft_break_lf", "ab=\ncd", QByteArray("abcd")},
                      QpCase{"soft_break_two_lf", "ab=\n\ncd", QByteArray("abcd")},
                      QpCase{"soft_break_lf_cr", "ab=\n\rcd", QByteArray("abcd")},
                      QpCase{"space_before_break", "ab= \r\ncd", QByteArray("ab \r\ncd")},
                      QpCase{"high_byte", "=E9t=C3=A9", QByteArray("\xE9t\xC3\xA9")},
                      QpCase{"ends_in_equals", "abc=", std::nullopt},
                      QpCase{"ends_in_half_escape", "abc=4", std::nullopt},
                      QpCase{"only_equals", "=", std::nullopt},
                      QpCase{"soft_break_at_end", "abc=\r\n", QByteArray("abc")},
                      QpCase{"empty", QByteArray(), QByteArray("")}),
    [](const ::testing::TestParamInfo<QpCase> &info) { return std::string(info.param.name); });

TEST(QuotedPrintableWorker, KeepsUnderscoreWithoutTheFlag)
{
    const QByteArray in = "a_b=41";
    uint8_t out[8] = {};
    // With the last argument false the underscore is kept. The return value counts bytes written,
    // so 4 here shows that "=41" became a single byte.
    EXPECT_EQ(decodeQuotedPrintable(reinterpret_cast<const uint8_t *>(in.constData()), uint32_t(in.size()), out, 8, false), 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), 4), QByteArray("a_bA"));
}

TEST(QuotedPrintableWorker, NeverWritesPastItsCapacity)
{
    const QByteArray in = "abcdef";
    uint8_t out[8];
    std::memset(out, '#', sizeof out);
    // Six plain bytes go into room for three: the worker returns -1, and the sentinel '#' at
    // out[3] shows nothing was written past the capacity.
    EXPECT_EQ(decodeQuotedPrintable(reinterpret_cast<const uint8_t *>(in.constData()), 6, out, 3, true), -1);
    EXPECT_EQ(out[3], '#');
    // An invalid escape writes two bytes; with room for one only, input is left over.
    const QByteArray bad = "a=ZZ";
    std::memset(out, '#', sizeof out);
    // 'a' takes the first slot and the refused escape needs two more, so the call fails with -1
    // and out[2] stays untouched.
    EXPECT_EQ(decodeQuotedPrintable(reinterpret_cast<const uint8_t *>(bad.constData()), 4, out, 2, true), -1);
    EXPECT_EQ(out[2], '#');
}

} // namespace

// A head cut off inside a character loses that character's bytes, and only those.
TEST(Utf8, ACharacterCutAtTheEndIsDropped)
{
    struct Case
    {
        QByteArray bytes;
        QByteArray kept;
    };
    const QByteArray cafe = QByteArray("caf\xC3\xA9");          // é: 2 bytes
    const QByteArray euro = QByteArray("\xE2\x82\xAC");         // €: 3 bytes
    const QByteArray smile = QByteArray("\xF0\x9F\x98\x80");    // 4 bytes
    // The cases cut two-, three- and four-byte characters partway. Complete characters, plain
    // ASCII and an empty array are left as they are.
    const Case cases[] = {
        {cafe, cafe},
        {cafe.left(4), "caf"},
        {"a" + euro, "a" + euro},
        {"a" + euro.left(2), "a"},
        {"a" + euro.left(1), "a"},
        {"a" + smile, "a" + smile},
        {"a" + smile.left(3), "a"},
        {"abc", "abc"},
        {QByteArray(), QByteArray()},
        {"\x80\x80", "\x80\x80"},    // no lead byte within reach: nothing to tell, nothing dropped
    };
    for (const Case &c : cases) {
        QByteArray bytes = c.bytes;
        dropCutUtf8Character(bytes);
        // The input is printed as hex on failure, because cut bytes do not print.
        EXPECT_EQ(bytes, c.kept) << c.bytes.toHex().toStdString();
    }
}
