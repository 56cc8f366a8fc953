// Message dates: ten readers tried in order, each thread with its own.
#include "MoreUtils.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/udat.h>
#include <unicode/unistr.h>

#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

using DateReader = MoreUtils::DateReader;

QDateTime fromUDate(UDate date)
{
    if (!std::isfinite(date) || std::fabs(date) > 9.0e15)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(date)), Qt::UTC);
}

// A reader of one Unicode date pattern (en_US_POSIX), strict or lenient.
class PatternDateReader final : public DateReader
{
public:
    PatternDateReader(const char *pattern, bool utc, bool lenient)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_format = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString(pattern, -1, US_INV), icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) {
            m_format.reset();
            return;
        }
        // Texts without a zone: UTC (offset 0) where asked, else the system's zone.
        if (utc)
            m_format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
        m_format->setLenient(lenient);
        // Strict means strict: no numeric stand-ins for names, no loose white space or partly
        // matched literals, no other patterns tried behind our back.
        m_format->setBooleanAttribute(UDAT_PARSE_ALLOW_WHITESPACE, lenient, status);
        m_format->setBooleanAttribute(UDAT_PARSE_ALLOW_NUMERIC, lenient, status);
        m_format->setBooleanAttribute(UDAT_PARSE_PARTIAL_LITERAL_MATCH, lenient, status);
        m_format->setBooleanAttribute(UDAT_PARSE_MULTIPLE_PATTERNS_FOR_MATCH, lenient, status);
        // A proleptic Gregorian calendar, so that a year read as two digits keeps its month and
        // day when it is moved into its century below. Texts are read into a calendar of our
        // own, which also tells the year as the text wrote it.
        UErrorCode calendarStatus = U_ZERO_ERROR;
        m_calendar = std::make_unique<WrittenYearCalendar>(m_format->getTimeZone(), calendarStatus);
        if (U_FAILURE(calendarStatus)) {
            m_format.reset();
            return;
        }
        m_calendar->setGregorianChange(-8.64e15, calendarStatus);
        m_calendar->setLenient(lenient);
        m_zone.reset(m_format->getTimeZone().clone());
    }

    QDateTime readLeading(const QString &text) override
    {
        if (!m_format || text.isEmpty())
            return {};
        const icu::UnicodeString u(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
        // A zone name in the text changes the calendar's zone: start from ours every time.
        m_calendar->clear();
        m_calendar->setTimeZone(*m_zone);
        icu::ParsePosition position(0);
        m_format->parse(u, *m_calendar, position);
        if (position.getIndex() == 0 || position.getErrorIndex() >= 0)
            return {};
        const std::optional<int32_t> written = m_calendar->writtenYear();
        UErrorCode status = U_ZERO_ERROR;
        const UDate date = m_calendar->getTime(status);
        if (U_FAILURE(status))
            return {};
        return withCenturyForTwoDigitYear(fromUDate(date), written);
    }

    // The patterns read the year literally, so the obsolete two-digit years of old mail
    // ("Thu, 04 Jul 13 09:05:03 +0000") would land in the first century. They are read as
    // mail has always meant them: 00-49 as 20xx, 50-99 as 19xx. The century follows the year
    // as written, which may differ from the year in UTC around New Year.
    static QDateTime withCenturyForTwoDigitYear(const QDateTime &date, std::optional<int32_t> writtenYear)
    {
        if (!date.isValid() || !writtenYear || *writtenYear < 0 || *writtenYear > 99)
            return date;
        // QDate counts no year 0, so moving from before the common era to after it lands
        // exactly the given number of astronomical years later.
        return date.addYears(*writtenYear < 50 ? 2000 : 1900);
    }

private:
    // A Gregorian calendar that tells the year field a parse has put into it, before that is
    // turned into a moment (and so into the calendar's own zone).
    class WrittenYearCalendar final : public icu::GregorianCalendar
    {
    public:
        WrittenYearCalendar(const icu::TimeZone &zone, UErrorCode &status)
            : icu::GregorianCalendar(zone, icu::Locale("en_US_POSIX"), status)
        {
        }
        std::optional<int32_t> writtenYear() const
        {
            if (!isSet(UCAL_YEAR))
                return std::nullopt;
            return internalGet(UCAL_YEAR);
        }
    };

    std::unique_ptr<icu::SimpleDateFormat> m_format;
    std::unique_ptr<WrittenYearCalendar> m_calendar;
    std::unique_ptr<icu::TimeZone> m_zone;
};

// The free-form reader. After optional blanks and an optional English weekday name (full or
// three letters, any case, optionally followed by ","), it reads one of
//   month day year     "Jul 4 2013", "July 04, 2013", "jul. 4 2013", "Jul-4-2013"
//   day month year     "4 Jul 2013", "04 July, 2013", "4-Jul-2013"
//   year-month-day     "2013-07-04", "2013-7-4", "2013/07/04"
// where month is an English month name, full or abbreviated to three letters (or "Sept"),
// any case, optionally followed by "."; day has one or two digits; year has exactly four.
// The parts of the first two forms are separated by blanks (a "," may follow the second part),
// or all by "-".
// Then, optionally, a time: after blanks (or a "T" right after the third form),
//   H:MM or H:MM:SS (hours 0-23, seconds up to 60), an optional fraction ".d..." after the
//   seconds, optionally followed by "AM" or "PM" (any case, blanks before allowed; hours
//   1-12 then);
// and after the time, optionally, a zone: "Z" or an offset +HHMM, -HHMM, +HH:MM, -HH:MM right
// after the time or after blanks, or after blanks "UTC", "UT" or "GMT". Other zone names are
// not read (the time is then taken as UTC). Texts without a zone are UTC.
// Nothing is read when the date does not exist (31 June), when something that begins as a
// time ("25:05", "9:61") is no time of day, or when the part read is followed directly by a
// letter or digit. Whatever follows the part read after a blank or a punctuation mark is
// ignored ("Jul 4 2013 (Thursday)" reads as 2013-07-04 00:00:00 UTC).
class FreeFormDateReader final : public DateReader
{
public:
    QDateTime readLeading(const QString &text) override
    {
        m_text = text;
        m_pos = 0;
        skipBlanks();
        skipWeekday();
        int year = 0, month = 0, day = 0;
        if (!readDate(year, month, day))
            return {};
        const QDate date(year, month, day);
        if (!date.isValid() || year < 1)
            return {};
        const bool isoForm = m_isoForm;
        const bool isoTime = isoForm && (peek() == QLatin1Char('T') || peek() == QLatin1Char('t'))
            && isDigit(peek(1));
        if (!atBoundary() && !isoTime)
            return {};

        int hour = 0, minute = 0, second = 0, msec = 0, offsetSeconds = 0;
        const TimeRead time = readTime(isoForm, hour, minute, second, msec);
        if (time == TimeRead::Invalid)
            return {};
        if (time == TimeRead::Valid) {
            const qsizetype afterTime = m_pos;
            int offset = 0;
            if (readZone(offset) && atBoundary()) {
                offsetSeconds = offset;
            } else {
                m_pos = afterTime;
                if (!atBoundary())
                    return {};
            }
        } else if (isoTime) {
            return {};
        }
        const bool leapSecond = second == 60;
        QDateTime result(date, QTime(hour, minute, leapSecond ? 59 : second, msec), Qt::UTC);
        if (!result.isValid())
            return {};
        if (leapSecond)
            result = result.addSecs(1);
        return result.addSecs(-offsetSeconds);
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek(qsizetype ahead = 0) const
    {
        return m_pos + ahead < m_text.size() ? m_text.at(m_pos + ahead) : QChar();
    }
    bool atBoundary() const { return atEnd() || !peek().isLetterOrNumber(); }

    void skipBlanks()
    {
        while (!atEnd() && (peek() == QLatin1Char(' ') || peek() == QLatin1Char('\t')))
            ++m_pos;
    }

    // A run of letters, or empty.
    QString readWord()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && peek().isLetter())
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    static bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

    // minDigits..maxDigits ASCII digits; unless more may follow, the run must not be followed
    // by another digit. -1 (and nothing consumed) when there are none.
    int readNumber(int minDigits, int maxDigits, bool moreMayFollow = false)
    {
        const qsizetype start = m_pos;
        int value = 0;
        while (!atEnd() && m_pos - start < maxDigits && isDigit(peek())) {
            value = value * 10 + (peek().unicode() - '0');
            ++m_pos;
        }
        const qsizetype digits = m_pos - start;
        if (digits < minDigits || (!moreMayFollow && !atEnd() && isDigit(peek()))) {
            m_pos = start;
            return -1;
        }
        return value;
    }

    static int monthOfName(const QString &word)
    {
        static const char *const names[] = {"january", "february", "march", "april", "may", "june",
                                            "july", "august", "september", "october", "november", "december"};
        const QString w = word.toLower();
        if (w.size() < 3)
            return 0;
        if (w == QLatin1String("sept"))
            return 9;
        for (int i = 0; i < 12; ++i) {
            const QLatin1String full(names[i]);
            if (w == full || (w.size() == 3 && full.startsWith(w)))
                return i + 1;
        }
        return 0;
    }

    void skipWeekday()
    {
        static const char *const names[] = {"monday", "tuesday", "wednesday", "thursday",
                                            "friday", "saturday", "sunday"};
        const qsizetype start = m_pos;
        const QString w = readWord().toLower();
        bool found = false;
        for (const char *name : names) {
            const QLatin1String full(name);
            if (w == full || (w.size() == 3 && full.startsWith(w)))
                found = true;
        }
        if (!found) {
            m_pos = start;
            return;
        }
        if (peek() == QLatin1Char(','))
            ++m_pos;
        skipBlanks();
    }

    int readMonthName()
    {
        const qsizetype start = m_pos;
        const int month = monthOfName(readWord());
        if (!month) {
            m_pos = start;
            return 0;
        }
        if (peek() == QLatin1Char('.'))
            ++m_pos;
        return month;
    }

    // Blanks, or one "-" when dashes are allowed; false when there is no separator.
    bool readSeparator(bool dash, bool allowComma)
    {
        if (allowComma && peek() == QLatin1Char(','))
            ++m_pos;
        if (dash && peek() == QLatin1Char('-')) {
            ++m_pos;
            return true;
        }
        const qsizetype start = m_pos;
        skipBlanks();
        return m_pos > start;
    }

    bool readDate(int &year, int &month, int &day)
    {
        const qsizetype start = m_pos;
        m_isoForm = false;
        // year-month-day
        year = readNumber(4, 4);
        if (year >= 0) {
            const QChar sep = peek();
            if (sep != QLatin1Char('-') && sep != QLatin1Char('/'))
                return false;
            ++m_pos;
            month = readNumber(1, 2);
            if (month < 0 || peek() != sep)
                return false;
            ++m_pos;
            day = readNumber(1, 2);
            m_isoForm = day >= 0;
            return day >= 0;
        }
        m_pos = start;
        // month day year
        month = readMonthName();
        if (month) {
            const bool dash = peek() == QLatin1Char('-');
            if (!readSeparator(dash, false))
                return false;
            day = readNumber(1, 2);
            if (day < 0 || !readSeparator(dash, !dash))
                return false;
            year = readNumber(4, 4);
            return year >= 0;
        }
        // day month year
        day = readNumber(1, 2);
        if (day < 0)
            return false;
        const bool dash = peek() == QLatin1Char('-');
        if (!readSeparator(dash, false))
            return false;
        month = readMonthName();
        if (!month || !readSeparator(dash, !dash))
            return false;
        year = readNumber(4, 4);
        return year >= 0;
    }

    enum class TimeRead { None, Valid, Invalid };

    // A time after the date: none when no "H:MM" follows, invalid when one follows that is no
    // time of day.
    TimeRead readTime(bool isoForm, int &hour, int &minute, int &second, int &msec)
    {
        const qsizetype start = m_pos;
        if (isoForm && (peek() == QLatin1Char('T') || peek() == QLatin1Char('t')))
            ++m_pos;
        else if (!readSeparator(false, false))
            return TimeRead::None;
        hour = readNumber(1, 2);
        if (hour < 0 || peek() != QLatin1Char(':')) {
            m_pos = start;
            return TimeRead::None;
        }
        ++m_pos;
        minute = readNumber(2, 2);
        if (minute < 0 || minute > 59) {
            m_pos = start;
            return TimeRead::Invalid;
        }
        second = 0;
        msec = 0;
        if (peek() == QLatin1Char(':')) {
            ++m_pos;
            second = readNumber(2, 2);
            if (second < 0 || second > 60) {
                m_pos = start;
                return TimeRead::Invalid;
            } else if (peek() == QLatin1Char('.') && peek(1).isDigit()) {
                ++m_pos;
                int scale = 100;
                while (!atEnd() && peek() >= QLatin1Char('0') && peek() <= QLatin1Char('9')) {
                    msec += (peek().unicode() - '0') * scale;
                    scale /= 10;
                    ++m_pos;
                }
            }
        }
        // AM / PM
        const qsizetype beforeMeridiem = m_pos;
        skipBlanks();
        const QString word = readWord().toLower();
        if (word == QLatin1String("am") || word == QLatin1String("pm")) {
            if (hour < 1 || hour > 12) {
                m_pos = start;
                return TimeRead::Invalid;
            }
            hour = hour % 12 + (word == QLatin1String("pm") ? 12 : 0);
        } else {
            m_pos = beforeMeridiem;
        }
        if (hour > 23) {
            m_pos = start;
            return TimeRead::Invalid;
        }
        return TimeRead::Valid;
    }

    bool readOffset(int &offsetSeconds)
    {
        const QChar sign = peek();
        if (sign != QLatin1Char('+') && sign != QLatin1Char('-'))
            return false;
        const qsizetype start = m_pos;
        ++m_pos;
        const int hours = readNumber(2, 2, /*moreMayFollow=*/true);
        if (hours >= 0 && peek() == QLatin1Char(':'))
            ++m_pos;
        const int minutes = hours >= 0 ? readNumber(2, 2) : -1;
        if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59) {
            m_pos = start;
            return false;
        }
        offsetSeconds = (hours * 3600 + minutes * 60) * (sign == QLatin1Char('-') ? -1 : 1);
        return true;
    }

    bool readZone(int &offsetSeconds)
    {
        offsetSeconds = 0;
        if (peek() == QLatin1Char('Z') || peek() == QLatin1Char('z')) {
            ++m_pos;
            return true;
        }
        if (readOffset(offsetSeconds))
            return true;
        const qsizetype start = m_pos;
        skipBlanks();
        if (m_pos == start)
            return false;
        if (readOffset(offsetSeconds))
            return true;
        const QString word = readWord();
        if (word == QLatin1String("UTC") || word == QLatin1String("UT") || word == QLatin1String("GMT"))
            return true;
        m_pos = start;
        return false;
    }

    QString m_text;
    qsizetype m_pos = 0;
    bool m_isoForm = false;
};

// The calling thread's readers under their names, in the order they were built.
struct ThreadReaders
{
    std::vector<std::pair<QString, std::unique_ptr<DateReader>>> readers;
};

thread_local ThreadReaders tReaders;

DateReader *readerNamed(const char *name, const std::function<std::unique_ptr<DateReader>()> &make)
{
    const QLatin1String key(name);
    for (auto &entry : tReaders.readers)
        if (entry.first == key)
            return entry.second.get();
    tReaders.readers.emplace_back(QString(key), make());
    return tReaders.readers.back().second.get();
}

DateReader *patternReader(const char *name, const char *pattern, bool utc, bool lenient)
{
    return readerNamed(name, [=] { return std::make_unique<PatternDateReader>(pattern, utc, lenient); });
}

} // namespace

MoreUtils::DateReader *MoreUtils::rfc2822DateFormatter()
{
    return patternReader("rfc2822DateFormatter", "EEE, dd MMM yyyy HH:mm:ss Z", false, false);
}

MoreUtils::DateReader *MoreUtils::rfc1123DateFormatter()
{
    return patternReader("rfc1123DateFormatter", "EEE, dd MMM yyyy HH:mm:ss zzz", true, false);
}

MoreUtils::DateReader *MoreUtils::weirdTimeFormat3()
{
    return patternReader("weirdTimeFormat3", "dd MMM yyyy HH:mm:ss Z", true, false);
}

MoreUtils::DateReader *MoreUtils::weirdTimeFormat2()
{
    return patternReader("weirdTimeFormat2", "EEE, MMM dd yyyy HH:mm:ss Z", true, false);
}

MoreUtils::DateReader *MoreUtils::weirdTimeFormat1()
{
    return patternReader("weirdTimeFormat1", "EEE MMM dd HH:mm:ss zzz yyyy", true, false);
}

MoreUtils::DateReader *MoreUtils::weirdTimeFormat5()
{
    return patternReader("weirdTimeFormat5", "EEE MMM dd HH:mm:ss yyyy", true, false);
}

MoreUtils::DateReader *MoreUtils::weirdTimeFormat4()
{
    return patternReader("weirdTimeFormat4", "yyyy-MM-dd HH:mm:ss Z", true, false);
}

MoreUtils::DateReader *MoreUtils::rfc2822DateFormatterLenient()
{
    return patternReader("rfc2822DateFormatterLenient", "EEE, dd MMM yyyy HH:mm:ss Z", false, true);
}

MoreUtils::DateReader *MoreUtils::rfc1123DateFormatterLenient()
{
    return patternReader("rfc1123DateFormatterLenient", "EEE, dd MMM yyyy HH:mm:ss zzz", true, true);
}

MoreUtils::DateReader *MoreUtils::naturalLanguageFormatter()
{
    return readerNamed("naturalLanguageFormatter", [] { return std::make_unique<FreeFormDateReader>(); });
}

QStringList MoreUtils::dateReadersOfThisThread()
{
    QStringList names;
    for (const auto &entry : tReaders.readers)
        names << entry.first;
    return names;
}

QDateTime MoreUtils::dateFromString(const QString &text, DateReader *reader)
{
    if (!reader)
        return {};
    return reader->readLeading(text);
}

QDateTime MoreUtils::dateFromRFC2822EmailHeader(const QString &header)
{
    // In order; each reader is built only when the order reaches it.
    DateReader *(*const readers[])() = {
        rfc2822DateFormatter, rfc1123DateFormatter, weirdTimeFormat3, weirdTimeFormat2,
        weirdTimeFormat1, weirdTimeFormat5, weirdTimeFormat4, rfc2822DateFormatterLenient,
        rfc1123DateFormatterLenient, naturalLanguageFormatter,
    };
    for (auto reader : readers) {
        const QDateTime date = dateFromString(header, reader());
        if (date.isValid())
            return date;
    }
    return {};
}
