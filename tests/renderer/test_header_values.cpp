// Header values of a loaded message: date, recipients, and the filled header block.
#include "MailMessage.h"
#include "HeaderValues.h"
#include "RendererResources.h"
#include "RenderToPDF.h"
#include "RendererTestSupport.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

class HeaderValuesTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    RenderToPDF op;

    // The resource folder is set through a static call, so each test points it at the source tree
    // again. PreambleWithoutStyleSheet changes it and then restores it.
    void SetUp() override { RendererResources::setResourceFolder(rendertest::sourceResourceFolder()); }

    // Loads a message made of the given header lines and a short body.
    void load(const QByteArray &header)
    {
        op.itemPath = dir.filePath(QStringLiteral("message.eml"));
        // The header text ends with its own newline, and the added one makes the blank line that
        // ends the header block.
        rendertest::writeFile(op.itemPath, header + "\nBody text.\n");
        op.email = std::make_shared<MailMessage>();
        op.email->loadFromFile(op.itemPath);
    }
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// getDate falls back to this date when no header holds date text.
const QDateTime kReferenceDate = utc(2001, 1, 1, 0, 0, 0);

TEST_F(HeaderValuesTest, DateFieldIsRead)
{
    load("From: a@example.com\nDate: Tue, 05 Mar 2024 14:03:00 +0100\n");
    // The +0100 offset is converted, so 14:03 local becomes 13:03 UTC.
    EXPECT_EQ(HeaderValues(op).getDate(), utc(2024, 3, 5, 13, 3, 0));
}

TEST_F(HeaderValuesTest, ReceivedDateWhenThereIsNoDateField)
{
    load("From: a@example.com\nReceived: from mx.example.com by mail.example.com; Wed, 06 Mar 2024 10:00:00 +0000\n"
         "Received: from elsewhere; Thu, 07 Mar 2024 10:00:00 +0000\n");
    // The first Received header is used, and the text after its semicolon keeps its leading blank.
    EXPECT_EQ(HeaderValues(op).getDateStringFromOtherHeaders(), QStringLiteral(" Wed, 06 Mar 2024 10:00:00 +0000"));
    EXPECT_EQ(HeaderValues(op).getDate(), utc(2024, 3, 6, 10, 0, 0));
}

TEST_F(HeaderValuesTest, ReceivedDateTextIsAfterTheLastSemicolon)
{
    // With two semicolons, the date text begins after the last one.
    load("Received: from a; by b; Fri, 08 Mar 2024 11:00:00 +0000\n");
    EXPECT_EQ(HeaderValues(op).getDateStringFromOtherHeaders(), QStringLiteral(" Fri, 08 Mar 2024 11:00:00 +0000"));
}

TEST_F(HeaderValuesTest, NoDateTextGivesTheReferenceDateAndALogLine)
{
    load("From: a@example.com\nReceived: from mx.example.com without any date\n");
    EXPECT_FALSE(HeaderValues(op).getDateStringFromOtherHeaders().has_value());
    // Both calls below log while stderr is captured, so the count checks one line per call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(HeaderValues(op).getDate(), kReferenceDate);
    EXPECT_EQ(HeaderValues(op).getDate(), kReferenceDate);
    // One system-log line per call; on standard error each has a time and program prefix.
    const QString log = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(log.count(QStringLiteral("] handling email with no date...2001-01-01 00:00:00 +0000\n")), 2) << log.toStdString();
    // Two newlines in all means that nothing else was logged.
    EXPECT_EQ(log.count(QLatin1Char('\n')), 2);
}

TEST_F(HeaderValuesTest, UnreadableDateTextGivesTheReadersDate)
{
    load("From: a@example.com\nDate: the day after tomorrow, maybe\n");
    testing::internal::CaptureStderr();
    // Date text that cannot be read logs nothing and falls back to the reader's own date for the
    // message.
    const QDateTime date = HeaderValues(op).getDate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(date.isValid());
    EXPECT_EQ(date, op.email->readerDate());
}

TEST_F(HeaderValuesTest, RecipientListsStopAtTheirLimits)
{
    QByteArray to = "To: ";
    for (int i = 1; i <= 12; ++i)
        to += (i > 1 ? ", " : "") + QByteArray("t") + QByteArray::number(i) + "@example.com";
    load(to + "\nBcc: b1@example.com, \"B Two\" <b2@example.com>, b3@example.com, b4@example.com\n");
    // Twelve To addresses are cut to the first ten and four Bcc addresses to three, with the
    // display name kept as written. A message without Cc gives an empty string.
    EXPECT_EQ(HeaderValues(op).getTo(), QStringLiteral("t1@example.com, t2@example.com, t3@example.com, t4@example.com, "
                                         "t5@example.com, t6@example.com, t7@example.com, t8@example.com, "
                                         "t9@example.com, t10@example.com"));
    EXPECT_EQ(HeaderValues(op).getBcc(), QStringLiteral("b1@example.com, \"B Two\" <b2@example.com>, b3@example.com"));
    EXPECT_EQ(HeaderValues(op).getCc(), QString());
}

TEST_F(HeaderValuesTest, PreambleEscapesEveryHeaderValue)
{
    load("From: \"Ann <b>Lee</b>\" <ann@example.com>\nTo: bob@example.com\nCc: c@example.com, d@example.com\n"
         "Subject: <b>Bold</b> & more\nDate: Tue, 05 Mar 2024 14:03:00 +0100\n");
    // Each XXXX_name_XXXX marker is replaced by its HTML-escaped value, every occurrence of it is
    // replaced (note the trailing To), and XXXX_EmailHeaderTiny_XXXX is left for another step.
    const QString filled = *HeaderValues(op).fillInPreambleFields(QStringLiteral(
        "F[XXXX_From_XXXX] D[XXXX_Date_XXXX] T[XXXX_To_XXXX] C[XXXX_Cc_XXXX] B[XXXX_Bcc_XXXX] "
        "S[XXXX_Subject_XXXX] P[XXXX_CSSPath_XXXX] H[XXXX_EmailHeaderTiny_XXXX] XXXX_To_XXXX"));
    // The date is shown in the system's local zone and the system locale's long format. The
    // expectation is built the same way so that it holds on any machine.
    const QString date = QLocale::system().toString(utc(2024, 3, 5, 13, 3, 0).toLocalTime(), QLocale::LongFormat);
    EXPECT_EQ(filled, QStringLiteral("F[&quot;Ann &lt;b&gt;Lee&lt;/b&gt;&quot; &lt;ann@example.com&gt;] D[") + date
                          + QStringLiteral("] T[bob@example.com] C[c@example.com, d@example.com] B[] "
                                           "S[&lt;b&gt;Bold&lt;/b&gt; &amp; more] P[")
                          + rendertest::sourceResourceFolder() + QStringLiteral("/wqmailstyle.css] "
                                                                                "H[XXXX_EmailHeaderTiny_XXXX] bob@example.com"));
}

TEST_F(HeaderValuesTest, PreambleFallbacks)
{
    load("From: a@example.com\nDate: Tue, 05 Mar 2024 14:03:00 +0100\n");
    // A missing To shows ?, while missing Cc and Subject give empty text. With no template there
    // is no result.
    EXPECT_EQ(*HeaderValues(op).fillInPreambleFields(QStringLiteral("[XXXX_To_XXXX][XXXX_Cc_XXXX][XXXX_Subject_XXXX]")),
              QStringLiteral("[?][][]"));
    EXPECT_FALSE(HeaderValues(op).fillInPreambleFields(std::nullopt).has_value());
}

TEST_F(HeaderValuesTest, PreambleWithoutStyleSheet)
{
    load("From: a@example.com\nDate: Tue, 05 Mar 2024 14:03:00 +0100\n");
    RendererResources::setResourceFolder(dir.filePath(QStringLiteral("no-resources")));
    // Without a style sheet in the resource folder the CSS path is empty.
    EXPECT_EQ(*HeaderValues(op).fillInPreambleFields(QStringLiteral("[XXXX_CSSPath_XXXX]")), QStringLiteral("[]"));
    RendererResources::setResourceFolder(rendertest::sourceResourceFolder());
}

} // namespace
