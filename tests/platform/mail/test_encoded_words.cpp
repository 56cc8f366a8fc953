// Encoded words of header fields: every word decoded, adjacent words joined without the white
// space between them, each word in its own character set, B and Q, padded and unpadded.
#include "EncodedWords.h"
#include "MailMessage.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct EncodedCase
{
    const char *name;
    const char *raw;
    const char *decoded; // UTF-8
};

const EncodedCase kCases[] = {
    // Padded base64 in the first word: the second word is not lost.
    {"PaddedFirstWord", "Hello =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?V29ybGQ=?=", "Hello HelloWorld"},
    {"SplitNamePadded", "=?UTF-8?B?SsO2cmc=?= =?UTF-8?B?IE3DvGxsZXI=?=", "Jörg Müller"},
    // Unpadded base64.
    {"SplitNameUnpadded", "=?UTF-8?B?SsO2cmc?= =?UTF-8?B?IE3DvGxsZXI?=", "Jörg Müller"},
    // Each word in its own character set.
    {"OwnCharsetEach", "=?ISO-8859-1?Q?J=F6rg?= =?UTF-8?B?IE3DvGxsZXI=?=", "Jörg Müller"},
    {"KoiAndQ", "=?koi8-r?B?8NLJ18XU?= =?UTF-8?Q?_=E4=B8=96=E7=95=8C?=", "Привет 世界"},
    // Q with underscores; text around encoded words keeps its blanks.
    {"QUnderscores", "a =?utf-8?q?b_c?= d", "a b c d"},
    // White space of every kind between adjacent words goes; other text between words stays.
    {"WhiteSpaceBetweenWords", "=?UTF-8?Q?a?=  \t =?UTF-8?Q?b?= x =?UTF-8?Q?c?=", "ab x c"},
    // Words written without a blank between them.
    {"NoBlankBetweenWords", "=?UTF-8?B?5pel5pys?==?UTF-8?B?6Kqe?=", "日本語"},
    // A character split between two words of one character set comes out whole.
    {"CharacterSplitBetweenWords", "=?UTF-8?B?5pc=?= =?UTF-8?B?pQ==?=", "日"},
    // Japanese, Arabic and Hebrew subjects split into several padded words.
    {"Japanese", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= =?ISO-2022-JP?B?GyRCJE4bKEI=?= "
     "=?ISO-2022-JP?B?GyRCN29MPhsoQg==?=",
     "日本語の件名"},
    {"Arabic", "=?UTF-8?B?2YXYsdit2KjYpw==?= =?UTF-8?B?INio2KfZhNi52KfZhNmF?=", "مرحبا بالعالم"},
    {"Hebrew", "=?windows-1255?B?6eXp?= =?windows-1255?B?IODn4w==?=", "יוי אחד"},
    // A language suffix on the character set (RFC 2231).
    {"LanguageSuffix", "=?UTF-8*en?Q?Hi_there?=", "Hi there"},
    // Not encoded words: left alone.
    {"NotEncodedWords", "50% =? off ?=", "50% =? off ?="},
    {"PlainText", "plain text", "plain text"},
};

QString decodedOf(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

class EncodedWordsTable : public ::testing::TestWithParam<EncodedCase>
{
};

// Test names and failure messages show the raw header text.
void PrintTo(const EncodedCase &c, std::ostream *os)
{
    *os << c.raw;
}

} // namespace

TEST_P(EncodedWordsTable, DecodeEveryWord)
{
    const EncodedCase c = GetParam();
    EXPECT_EQ(platform::decodeEncodedWords(QByteArray(c.raw)), decodedOf(c.decoded)) << c.raw;
}

TEST_P(EncodedWordsTable, SubjectSenderAndAttachmentNameOfAMessage)
{
    const EncodedCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("m.eml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("From: ") + c.raw + " <sender@example.com>\n"
            "To: someone@example.com\n"
            "Subject: " + c.raw + "\n"
            "MIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
            "--b\nContent-Type: text/plain\n\nbody\n"
            "--b\nContent-Type: application/octet-stream; name=\"" + c.raw + "\"\n"
            "Content-Disposition: attachment; filename=\"" + c.raw + "\"\n\nxyz\n--b--\n");
    f.close();

    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(path));
    const QString expected = decodedOf(c.decoded);
    EXPECT_EQ(m.subjectText(), expected);
    EXPECT_EQ(m.senderName(), expected);
    EXPECT_EQ(m.senderAddress(), QStringLiteral("sender@example.com"));
    ASSERT_EQ(m.attachmentCount(), 1);
    EXPECT_EQ(m.attachmentFileName(0), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodedWordsTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EncodedWords, JoinedRunsKeepTheStructureOfAField)
{
    // A display name whose decoded text holds a comma, quotes and angle brackets stays one name.
    const QByteArray joined = platform::joinEncodedWords(
        "=?UTF-8?B?TGVlLCA=?= =?UTF-8?Q?=22A=22_<x>?= <a@example.com>, b@example.com");
    EXPECT_TRUE(joined.startsWith("=?UTF-8?B?")) << joined.constData();
    EXPECT_TRUE(joined.endsWith("?= <a@example.com>, b@example.com")) << joined.constData();
    EXPECT_EQ(platform::decodeEncodedWords(joined), QStringLiteral("Lee, \"A\" <x> <a@example.com>, b@example.com"));

    EXPECT_EQ(platform::joinEncodedWords("no words here"), QByteArray("no words here"));
}
