/*
 * Tests the date readers behind MoreUtils in three ways. The email-header entry point tries a
 * fixed list of readers in turn and returns either a UTC QDateTime or a null one. Each reader is
 * also tested on its own, and the free-form reader is checked against the texts it accepts and
 * refuses. Readers are created lazily, one set per thread, in lookup order, and
 * dateReadersOfThisThread reports which names the calling thread has built so far. The order tests
 * run on a fresh thread so the list starts empty, and the last test checks that two threads get
 * distinct readers which still give the same answers while used together.
 */
#include "MoreUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace {

// Builds an expected value in UTC; hour, minute and second default to zero so date-only cases can
// pass just the date.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// The reference instant shared by most cases: every spelling of 09:05:03 UTC on 4 July 2013 must
// map to this one value.
const QDateTime kDate = utc(2013, 7, 4, 9, 5, 3);

using ReaderAccessor = MoreUtils::DateReader *(*)();

// One header text with its expected UTC result.
struct HeaderCase
{
    const char *name;
    const char *text;
    QDateTime expected; // null: no reader accepts the text
};

class DateHeader : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(DateHeader, ReadsTheDate)
{
    const QDateTime got = MoreUtils::dateFromRFC2822EmailHeader(QString::fromUtf8(GetParam().text));
    if (GetParam().expected.isNull()) {
        EXPECT_TRUE(got.isNull()) << got.toString(Qt::ISODate).toStdString();
    } else {
        EXPECT_EQ(got, GetParam().expected) << got.toString(Qt::ISODate).toStdString();
        // QDateTime equality compares instants, so a result held in another spec could pass the
        // check above; this line requires the UTC spec itself.
        EXPECT_EQ(got.timeSpec(), Qt::UTC);
    }
}

// Offsets are subtracted to reach UTC: 09:05:03 at +0200 is 07:05:03, at -0700 it is 16:05:03, and
// PDT is read as -0700. Two-digit years 00 to 49 go to 20xx and 50 to 99 to 19xx, so 49 at 23:30
// -0100 becomes 00:30 on 1 January 2050. Because 1996 is a leap year, 29 Feb 23:59:59 -0100 is
// valid and rolls into 1 March. Text without a date, a bare time included, gives a null value.
INSTANTIATE_TEST_SUITE_P(
    Texts, DateHeader,
    ::testing::Values(
        HeaderCase{"rfc2822", "Thu, 04 Jul 2013 09:05:03 +0000", kDate},
        HeaderCase{"rfc2822_offset", "Thu, 04 Jul 2013 09:05:03 +0200", utc(2013, 7, 4, 7, 5, 3)},
        HeaderCase{"rfc2822_negative_offset", "Thu, 04 Jul 2013 09:05:03 -0700", utc(2013, 7, 4, 16, 5, 3)},
        HeaderCase{"rfc1123", "Thu, 04 Jul 2013 09:05:03 GMT", kDate},
        HeaderCase{"rfc1123_zone_name", "Thu, 04 Jul 2013 09:05:03 PDT", utc(2013, 7, 4, 16, 5, 3)},
        HeaderCase{"weird3", "04 Jul 2013 09:05:03 +0000", kDate},
        HeaderCase{"weird2", "Thu, Jul 04 2013 09:05:03 +0000", kDate},
        HeaderCase{"weird1", "Thu Jul 04 09:05:03 GMT 2013", kDate},
        HeaderCase{"weird5_no_zone_is_utc", "Thu Jul 04 09:05:03 2013", kDate},
        HeaderCase{"weird4", "2013-07-04 09:05:03 +0000", kDate},
        HeaderCase{"trailing_comment", "Thu, 04 Jul 2013 09:05:03 +0000 (Coordinated Universal Time)", kDate},
        HeaderCase{"trailing_comment_offset", "Thu, 04 Jul 2013 09:05:03 +0200 (CEST)", utc(2013, 7, 4, 7, 5, 3)},
        HeaderCase{"two_digit_year", "Thu, 04 Jul 13 09:05:03 +0000", kDate},
        HeaderCase{"two_digit_year_last_century", "Mon, 29 Feb 96 23:59:59 -0100", utc(1996, 3, 1, 0, 59, 59)},
        // The century follows the year as written, also where the year in UTC is another one.
        HeaderCase{"two_digit_year_00", "Sat, 01 Jan 00 12:00:00 +0000", utc(2000, 1, 1, 12)},
        HeaderCase{"two_digit_year_00_before_utc", "Sat, 01 Jan 00 00:30:00 +0100", utc(1999, 12, 31, 23, 30)},
        HeaderCase{"two_digit_year_50_before_utc", "Sun, 01 Jan 50 00:30:00 +0100", utc(1949, 12, 31, 23, 30)},
        HeaderCase{"two_digit_year_49_after_utc", "Fri, 31 Dec 49 23:30:00 -0100", utc(2050, 1, 1, 0, 30)},
        HeaderCase{"two_digit_year_zone_name", "Sat, 01 Jan 00 00:30:00 GMT", utc(2000, 1, 1, 0, 30)},
        HeaderCase{"lenient_one_digit_day", "Thu, 4 Jul 2013 9:05:03 -0700", utc(2013, 7, 4, 16, 5, 3)},
        HeaderCase{"free_form_no_seconds", "Thu, 04 Jul 2013 09:05 +0000", utc(2013, 7, 4, 9, 5)},
        HeaderCase{"free_form_month_first", "Jul 4 2013", utc(2013, 7, 4)},
        HeaderCase{"free_form_day_first", "4 Jul 2013", utc(2013, 7, 4)},
        HeaderCase{"free_form_iso", "2013-07-04", utc(2013, 7, 4)},
        HeaderCase{"free_form_time", "Jul 4 2013 09:05", utc(2013, 7, 4, 9, 5)},
        HeaderCase{"free_form_iso_time", "2013-07-04T09:05:03Z", kDate},
        HeaderCase{"nothing", "no date here", QDateTime()},
        HeaderCase{"empty", "", QDateTime()},
        HeaderCase{"only_time", "09:05:03", QDateTime()}),
    [](const ::testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

// Pairs one reader accessor with a text in that reader's own shape; the accessor is called inside
// the test, on the test's thread.
struct ReaderCase
{
    const char *name;
    ReaderAccessor reader;
    const char *text;
};

// Each reader reads its own shape; the order decides which of several readers wins.
class DateReaderPattern : public ::testing::TestWithParam<ReaderCase>
{
};

TEST_P(DateReaderPattern, ReadsItsShape)
{
    // Each reader gets the same instant in its own spelling and must return kDate by itself, with
    // no fallback to other readers.
    EXPECT_EQ(MoreUtils::dateFromString(QString::fromUtf8(GetParam().text), GetParam().reader()), kDate);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, DateReaderPattern,
    ::testing::Values(ReaderCase{"rfc2822", MoreUtils::rfc2822DateFormatter, "Thu, 04 Jul 2013 09:05:03 +0000"},
                      ReaderCase{"rfc1123", MoreUtils::rfc1123DateFormatter, "Thu, 04 Jul 2013 09:05:03 GMT"},
                      ReaderCase{"weird3", MoreUtils::weirdTimeFormat3, "04 Jul 2013 09:05:03 +0000"},
                      ReaderCase{"weird2", MoreUtils::weirdTimeFormat2, "Thu, Jul 04 2013 09:05:03 +0000"},
                      ReaderCase{"weird1", MoreUtils::weirdTimeFormat1, "Thu Jul 04 09:05:03 GMT 2013"},
                      ReaderCase{"weird5", MoreUtils::weirdTimeFormat5, "Thu Jul 04 09:05:03 2013"},
                      ReaderCase{"weird4", MoreUtils::weirdTimeFormat4, "2013-07-04 09:05:03 +0000"},
                      ReaderCase{"rfc2822_lenient", MoreUtils::rfc2822DateFormatterLenient, "Thu, 04 Jul 2013 09:05:03 +0000"},
                      ReaderCase{"rfc1123_lenient", MoreUtils::rfc1123DateFormatterLenient, "Thu, 04 Jul 2013 09:05:03 GMT"},
                      ReaderCase{"free_form", MoreUtils::naturalLanguageFormatter, "Thursday, July 4, 2013 9:05:03 AM"}),
    [](const ::testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.name); });

TEST(DateReaders, StrictReadersRefuseOtherShapes)
{
    // Strict readers do not read a numeric month for a name, a missing comma, or a text
    // without its seconds.
    EXPECT_TRUE(MoreUtils::dateFromString("Thu, 04 07 2013 09:05:03 +0000", MoreUtils::rfc2822DateFormatter()).isNull());
    EXPECT_TRUE(MoreUtils::dateFromString("Thu 04 Jul 2013 09:05:03 +0000", MoreUtils::rfc2822DateFormatter()).isNull());
    EXPECT_TRUE(MoreUtils::dateFromString("Thu, 04 Jul 2013 09:05 +0000", MoreUtils::rfc2822DateFormatter()).isNull());
    // Day 32 is out of range, so the text is refused even though its shape matches.
    EXPECT_TRUE(MoreUtils::dateFromString("Thu, 32 Jul 2013 09:05:03 +0000", MoreUtils::rfc2822DateFormatter()).isNull());
    // weird1 expects a zone before the year, so the zone-less weird5 spelling is refused.
    EXPECT_TRUE(MoreUtils::dateFromString("Thu Jul 04 09:05:03 2013", MoreUtils::weirdTimeFormat1()).isNull());
    // A null reader reads nothing.
    EXPECT_TRUE(MoreUtils::dateFromString("Thu, 04 Jul 2013 09:05:03 +0000", nullptr).isNull());
}

struct FreeFormCase
{
    const char *text;
    QDateTime expected; // null: not read
};

class FreeFormReader : public ::testing::TestWithParam<FreeFormCase>
{
};

TEST_P(FreeFormReader, ReadsWhatItDocuments)
{
    const QDateTime got = MoreUtils::dateFromString(QString::fromUtf8(GetParam().text), MoreUtils::naturalLanguageFormatter());
    EXPECT_EQ(got, GetParam().expected) << GetParam().text << " -> " << got.toString(Qt::ISODate).toStdString();
}

// The free-form reader accepts month names in any case, abbreviated with a dot or written as Sept,
// and either day-first or month-first. It reads ISO dates with - or /, 12-hour times (12 am is 00
// and 9 pm is 21), fractional seconds, ISO offsets and a trailing parenthesised note. Second 60
// rolls into the next minute, here into 1 January 2017. Invalid days, hours or minutes, years not
// of four digits, trailing text and unknown months are refused. The EST case expects 09:05:03 UTC,
// the same as GMT.
INSTANTIATE_TEST_SUITE_P(
    Texts, FreeFormReader,
    ::testing::Values(FreeFormCase{"Jul 4 2013", utc(2013, 7, 4)},
                      FreeFormCase{"July 04, 2013", utc(2013, 7, 4)},
                      FreeFormCase{"jul. 4 2013", utc(2013, 7, 4)},
                      FreeFormCase{"Sept 4 2013", utc(2013, 9, 4)},
                      FreeFormCase{"4 Jul 2013", utc(2013, 7, 4)},
                      FreeFormCase{"4-Jul-2013", utc(2013, 7, 4)},
                      FreeFormCase{"Thu, 4 Jul 2013", utc(2013, 7, 4)},
                      FreeFormCase{"2013-07-04", utc(2013, 7, 4)},
                      FreeFormCase{"2013/7/4", utc(2013, 7, 4)},
                      FreeFormCase{"Jul 4 2013 09:05", utc(2013, 7, 4, 9, 5)},
                      FreeFormCase{"Jul 4 2013 9:05:03 PM", utc(2013, 7, 4, 21, 5, 3)},
                      FreeFormCase{"Jul 4 2013 12:05 am", utc(2013, 7, 4, 0, 5)},
                      FreeFormCase{"2013-07-04T09:05:03Z", kDate},
                      FreeFormCase{"2013-07-04T09:05:03.250+02:00", QDateTime(QDate(2013, 7, 4), QTime(7, 5, 3, 250), Qt::UTC)},
                      FreeFormCase{"2013-07-04 09:05:03 -0100", utc(2013, 7, 4, 10, 5, 3)},
                      FreeFormCase{"4 Jul 2013 09:05:03 GMT", kDate},
                      FreeFormCase{"4 Jul 2013 09:05:03 EST", kDate},
                      FreeFormCase{"Jul 4 2013 (a holiday)", utc(2013, 7, 4)},
                      FreeFormCase{"2016-12-31 23:59:60Z", utc(2017, 1, 1)},
                      FreeFormCase{"Jun 31 2013", QDateTime()},
                      FreeFormCase{"Jul 4 2013 25:05", QDateTime()},
                      FreeFormCase{"Jul 4 2013 9:61", QDateTime()},
                      FreeFormCase{"Jul 4 20134", QDateTime()},
                      FreeFormCase{"Jul 4 13", QDateTime()},
                      FreeFormCase{"2013-07-04x", QDateTime()},
                      FreeFormCase{"Foo 4 2013", QDateTime()},
                      FreeFormCase{"", QDateTime()}));

TEST(DateReaders, OrderOneBuildsNoOtherReader)
{
    QStringList built;
    // The test runs on a new thread so that thread's readers start empty; the first reader already
    // matches, so no later one is built.
    std::thread([&] {
        EXPECT_EQ(MoreUtils::dateFromRFC2822EmailHeader("Thu, 04 Jul 2013 09:05:03 +0000"), kDate);
        built = MoreUtils::dateReadersOfThisThread();
    }).join();
    EXPECT_EQ(built, QStringList{QStringLiteral("rfc2822DateFormatter")});
}

TEST(DateReaders, BuiltLazilyInOrder)
{
    QStringList built;
    std::thread([&] {
        // This text matches only weird5, sixth in lookup order, so exactly the six readers up to
        // it are built, in that order. The text that no reader takes then builds all ten.
        EXPECT_EQ(MoreUtils::dateFromRFC2822EmailHeader("Thu Jul 04 09:05:03 2013"), kDate);
        built = MoreUtils::dateReadersOfThisThread();
        EXPECT_TRUE(MoreUtils::dateFromRFC2822EmailHeader("nothing").isNull());
        EXPECT_EQ(MoreUtils::dateReadersOfThisThread().size(), 10);
    }).join();
    EXPECT_EQ(built, (QStringList{"rfc2822DateFormatter", "rfc1123DateFormatter", "weirdTimeFormat3",
                                  "weirdTimeFormat2", "weirdTimeFormat1", "weirdTimeFormat5"}));
}

TEST(DateReaders, EachThreadHasItsOwnReaders)
{
    constexpr int kThreads = 2;
    // The ten accessors in no particular order; each is only compared with itself and with the
    // other thread's result.
    ReaderAccessor accessors[] = {MoreUtils::rfc2822DateFormatter, MoreUtils::rfc1123DateFormatter,
                                  MoreUtils::weirdTimeFormat1, MoreUtils::weirdTimeFormat2,
                                  MoreUtils::weirdTimeFormat3, MoreUtils::weirdTimeFormat4,
                                  MoreUtils::weirdTimeFormat5, MoreUtils::rfc2822DateFormatterLenient,
                                  MoreUtils::rfc1123DateFormatterLenient, MoreUtils::naturalLanguageFormatter};
    // Each thread fills only its own row, and the main thread reads the array only after
    // bothAsked, so no lock is needed.
    MoreUtils::DateReader *seen[kThreads][10] = {};
    // Atomic because both threads add to the failure count.
    std::atomic<int> wrong{0};
    // bothAsked lets the main thread read seen once both rows are full. compared holds both
    // threads until the check is done, since a reader freed at thread exit could let the other
    // thread's reader reuse its address.
    std::latch bothAsked(kThreads);
    std::latch compared(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                seen[t][i] = accessors[i]();
                if (accessors[i]() != seen[t][i]) // the same reader on the same thread
                    ++wrong;
            }
            for (int n = 0; n < 200; ++n) {
                // The two threads start on opposite texts and then alternate, so one uses the
                // first reader while the other goes on to the sixth.
                const char *text = (n + t) % 2 ? "Thu, 04 Jul 2013 09:05:03 +0000" : "Thu Jul 04 09:05:03 2013";
                if (MoreUtils::dateFromRFC2822EmailHeader(text) != kDate)
                    ++wrong;
                // A text no reader accepts runs through all ten readers, so every reader is in use
                // on both threads at once.
                if (!MoreUtils::dateFromRFC2822EmailHeader("not a date").isNull())
                    ++wrong;
            }
            bothAsked.count_down();
            compared.wait(); // keep the readers alive until they are compared
        });
    }
    bothAsked.wait();
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(seen[0][i], nullptr);
        // Same index on different threads: the pointers must differ, which shows the readers are
        // not shared.
        EXPECT_NE(seen[0][i], seen[1][i]) << i;
    }
    compared.count_down();
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
