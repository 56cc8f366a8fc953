/*
 * Checks the text readers for mail files: stringFromFileHead reads at most a given number of bytes
 * of a file and turns them into text, while headerLinesOfFile, headerLineContents and
 * subjectFromHeaderOfEmail build on that to find a message's subject. The FileText fixture writes
 * each sample into its own temporary folder, and parameterised suites run one test body over many
 * byte samples. The tests pin which encodings are tried and in what order, how a limit of 0 or
 * below reads the whole file, where a zero byte ends the head, and which header lines count as the
 * subject.
 */
#include "MessageFileText.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class FileText : public ::testing::Test
{
protected:
    // Stops the test at once if the temporary folder could not be made, so write never hands out a
    // path inside a folder that does not exist.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions that
    // return void. The QFile closes when it leaves scope on return, so the bytes are on disk
    // before the caller reads the path.
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("m.eml"))
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

struct EncodingCase
{
    const char *name;
    QByteArray bytes;
    // std::nullopt means no encoding accepts the bytes. An empty QString is a successful read of
    // no text.
    std::optional<QString> text;
};

class FileTextEncoding : public FileText, public ::testing::WithParamInterface<EncodingCase>
{
};

// A limit of 0 and a limit of 4096 must agree on every sample. Every sample is far shorter than
// 4096 bytes, so both reads see the whole file.
TEST_P(FileTextEncoding, FirstEncodingThatAcceptsTheBytes)
{
    const QString path = write(GetParam().bytes);
    EXPECT_EQ(platform::stringFromFileHead(path, 0), GetParam().text);
    EXPECT_EQ(platform::stringFromFileHead(path, 4096), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, FileTextEncoding,
    ::testing::Values(
        EncodingCase{"ascii", QByteArray("Subject: Hi\n"), QStringLiteral("Subject: Hi\n")},
        EncodingCase{"utf8", QByteArray("Gr\xC3\xBC\xC3\x9F" "e"), QStringLiteral("Grüße")},
        // Not UTF-8: read as Windows-1250 (0x8A is S with caron, 0xB9 a with ogonek).
        EncodingCase{"windows1250", QByteArray("\x8A" "koda \xB9"), QString::fromUtf8("\xC5\xA0koda \xC4\x85")},
        // 0x81 is undefined in Windows-1250 and no ASCII either: nothing reads it.
        EncodingCase{"undefined_byte", QByteArray("a\x81" "b"), std::nullopt},
        EncodingCase{"undefined_0x98", QByteArray("a\x98"), std::nullopt},
        EncodingCase{"empty", QByteArray(), QStringLiteral("")},
        // A UTF-8 byte order mark is no part of the text: the first header line stays whole.
        EncodingCase{"utf8_byte_order_mark", QByteArray("\xEF\xBB\xBFSubject: Hi\n"), QStringLiteral("Subject: Hi\n")}),
    [](const ::testing::TestParamInfo<EncodingCase> &info) { return std::string(info.param.name); });

TEST_F(FileText, HeadCutInsideAUtf8CharacterIsReadAsWindows1250)
{
    // "é" is C3 A9; a limit of 2 keeps "a" and C3 only, which is no UTF-8.
    const QString path = write(QByteArray("a\xC3\xA9z"));
    EXPECT_EQ(platform::stringFromFileHead(path, 2), QString::fromUtf8("a\xC4\x82")); // C3 in Windows-1250 is A with breve
    EXPECT_EQ(platform::stringFromFileHead(path, 3), QStringLiteral("aé"));
}

TEST_F(FileText, HeadStopsAtTheFirstZeroByte)
{
    const QString path = write(QByteArray("before\0after", 12));
    // Any positive limit cuts the text at the zero byte, but a limit of 0 reads the whole file and
    // keeps the zero as a character.
    EXPECT_EQ(platform::stringFromFileHead(path, 100), QStringLiteral("before"));
    EXPECT_EQ(platform::stringFromFileHead(path, 0), QString::fromUtf8("before\0after", 12));
}

TEST_F(FileText, LimitCutsTheHead)
{
    const QString path = write("0123456789");
    EXPECT_EQ(platform::stringFromFileHead(path, 4), QStringLiteral("0123"));
    // A negative limit also reads the whole file, the same as 0.
    EXPECT_EQ(platform::stringFromFileHead(path, -1), QStringLiteral("0123456789"));
}

TEST_F(FileText, MissingFileGivesNone)
{
    // A missing file yields no value from every reader, whatever the limit, rather than an empty
    // string.
    EXPECT_FALSE(platform::stringFromFileHead(m_dir.filePath(QStringLiteral("missing")), 0));
    EXPECT_FALSE(platform::stringFromFileHead(m_dir.filePath(QStringLiteral("missing")), 10));
    EXPECT_FALSE(platform::headerLinesOfFile(m_dir.filePath(QStringLiteral("missing")), 10));
    EXPECT_FALSE(platform::subjectFromHeaderOfEmail(m_dir.filePath(QStringLiteral("missing"))));
}

TEST_F(FileText, HeaderLinesKeepCarriageReturns)
{
    const QString path = write("A: 1\r\nB: 2\r\n\r\nbody\n");
    // Lines are split on LF only, so each CR stays at the end of its line, a CRLF blank line
    // becomes "\r", and the final LF leaves one empty last entry. Reading does not stop at the
    // blank line, so the body line comes back too.
    EXPECT_EQ(platform::headerLinesOfFile(path, 4096),
              (QStringList{"A: 1\r", "B: 2\r", "\r", "body", ""}));
    EXPECT_EQ(platform::headerLinesOfFile(write("x"), 0), QStringList{"x"});
}

TEST(HeaderLineContents, RestAfterThePrefix)
{
    EXPECT_EQ(platform::headerLineContents("Subject: ", "Subject: Hi"), QStringLiteral("Hi"));
    EXPECT_EQ(platform::headerLineContents("Subject: ", "Subject: "), QStringLiteral(""));
    // The prefix must match exactly: a change of case or a line shorter than the prefix gives no
    // value, not an empty string.
    EXPECT_FALSE(platform::headerLineContents("Subject: ", "subject: Hi"));
    EXPECT_FALSE(platform::headerLineContents("Subject: ", "Subj"));
}

struct SubjectCase
{
    const char *name;
    QByteArray message;
    // The raw header value expected, or std::nullopt when no line counts as the subject.
    std::optional<QString> subject;
};

class SubjectOfMessage : public FileText, public ::testing::WithParamInterface<SubjectCase>
{
};

TEST_P(SubjectOfMessage, IsTheRawValue)
{
    EXPECT_EQ(platform::subjectFromHeaderOfEmail(write(GetParam().message)), GetParam().subject);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SubjectOfMessage,
    ::testing::Values(
        SubjectCase{"plain", "From: a\nSubject: Hello\n\nbody\n", QStringLiteral("Hello")},
        SubjectCase{"upper_case", "SUBJECT: Hello\n", QStringLiteral("Hello")},
        SubjectCase{"lower_case", "subject: Hello\n", QStringLiteral("Hello")},
        SubjectCase{"mixed_case_passed_over", "sUBJECT: Hello\nSubject: Next\n", QStringLiteral("Next")},
        SubjectCase{"no_space_passed_over", "Subject:Hello\n\n", std::nullopt},
        SubjectCase{"two_spaces", "Subject:  Hello\n", QStringLiteral(" Hello")},
        SubjectCase{"crlf_keeps_return", "From: a\r\nSubject: Hello\r\n\r\nbody\r\n", QStringLiteral("Hello\r")},
        SubjectCase{"crlf_body_line_is_taken", "From: a\r\n\r\nSubject: in body\r\n", QStringLiteral("in body\r")},
        SubjectCase{"lf_blank_line_ends_header", "From: a\n\nSubject: in body\n", std::nullopt},
        SubjectCase{"folded_first_line_only", "Subject: first\n second\n", QStringLiteral("first")},
        SubjectCase{"encoded_word_kept", "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n", QStringLiteral("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=")},
        SubjectCase{"length_line_first", "1234      \nFrom: a\nSubject: Stored\n\n", QStringLiteral("Stored")},
        SubjectCase{"none", "From: a\nTo: b\n", std::nullopt}),
    [](const ::testing::TestParamInfo<SubjectCase> &info) { return std::string(info.param.name); });

// The subject starts at byte 6108: 8 bytes of "From: a\n" plus 100 filler lines of 61 bytes each.
// That is past the 4096-byte head the subject search reads.
TEST_F(FileText, SubjectBeyondTheFirst4096BytesIsNotFound)
{
    QByteArray message = "From: a\n";
    for (int i = 0; i < 100; ++i)
        message += "X-Filler: " + QByteArray(50, 'x') + "\n";
    message += "Subject: late\n\n";
    EXPECT_FALSE(platform::subjectFromHeaderOfEmail(write(message)));
}

} // namespace

namespace {

TEST(FileTextFolder, FolderIsNoText)
{
    // A folder is not read as text, with or without a limit.
    QTemporaryDir dir;
    EXPECT_FALSE(platform::stringFromFileHead(dir.path(), 0));
    EXPECT_FALSE(platform::stringFromFileHead(dir.path(), 4096));
}

} // namespace
