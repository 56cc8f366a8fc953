/*
 * Checks the property list writers and the readers that detect the format. A dictionary holding
 * every supported type and its edge values is written as binary and as XML, then read back through
 * plistFromData, which also reports the format it found. Hand-written XML, old-style text and
 * strings files are read with their types. Writers refuse unsupported values by returning empty
 * bytes, and readers refuse malformed input by returning no value. propertyListFromData takes
 * optional bytes and is also checked on the base64 job argument built with the helpers from
 * Coding.h.
 */
#include "PropertyList.h"

#include "Coding.h"

#include <QDateTime>
#include <QPoint>
#include <QVariantList>
#include <QVariantMap>
#include <gtest/gtest.h>

using platform::PlistFormat;

namespace {

// Builds a UTC date; the defaults make utc(1900, 1, 1) midnight.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Covers the limits of qint64, a negative real, bytes with a zero byte and 0xff, dates from 1900
// to 2100, with and without milliseconds, empty nested containers, and characters that XML must
// escape in both a key and a value.
QVariantMap sampleDictionary()
{
    QVariantMap nested;
    nested.insert(QStringLiteral("empty list"), QVariantList());
    nested.insert(QStringLiteral("empty map"), QVariantMap());
    // An empty but non-null string, which must come back as an empty string rather than be
    // dropped.
    nested.insert(QStringLiteral("empty text"), QString(QLatin1String("")));
    QVariantMap m;
    m.insert(QStringLiteral("emlFiles"), QVariantList{QStringLiteral("/home/u/a.eml"), QStringLiteral("/home/u/Ünïcode ☃.emlx")});
    m.insert(QStringLiteral("skipDuplicates"), true);
    m.insert(QStringLiteral("useDestinationAsIs"), false);
    m.insert(QStringLiteral("count"), qint64(42));
    m.insert(QStringLiteral("negative"), qint64(-5));
    m.insert(QStringLiteral("most negative"), std::numeric_limits<qint64>::min());
    m.insert(QStringLiteral("largest"), std::numeric_limits<qint64>::max());
    m.insert(QStringLiteral("real"), 1.25);
    m.insert(QStringLiteral("negative real"), -0.5);
    // The explicit length 6 keeps the bytes after the leading zero. Built from the char pointer
    // alone, the data would stop at that zero and be empty.
    m.insert(QStringLiteral("data"), QByteArray("\x00\x01\xff" "abc", 6));
    m.insert(QStringLiteral("date"), utc(2013, 7, 4, 9, 5, 3));
    m.insert(QStringLiteral("date 1960"), utc(1960, 3, 4, 5, 6, 7));
    m.insert(QStringLiteral("date 1900"), utc(1900, 1, 1));
    m.insert(QStringLiteral("date 2100"), utc(2100, 12, 31, 23, 59, 59));
    // This is half a second before 2001-01-01, the reference date of binary plist dates, so the
    // binary writer must store a negative offset with a fraction, -0.5.
    m.insert(QStringLiteral("date with fraction before 2001"), utc(2000, 12, 31, 23, 59, 59, 500));
    m.insert(QStringLiteral("date with milliseconds"), utc(2013, 7, 4, 9, 5, 3, 250));
    m.insert(QStringLiteral("nested"), nested);
    m.insert(QStringLiteral("<&> key"), QStringLiteral("<b>&amp;</b> \"quoted\""));
    return m;
}

// Parameterized over the two formats there are writers for.
class PlistRoundTrip : public ::testing::TestWithParam<PlistFormat>
{
};

TEST_P(PlistRoundTrip, KeepsEveryTypeAndValue)
{
    const QVariantMap original = sampleDictionary();
    const QByteArray bytes = GetParam() == PlistFormat::Binary ? platform::plistToBinary(original)
                                                               : platform::plistToXml(original);
    ASSERT_FALSE(bytes.isEmpty());
    // found starts as OpenStep, which neither case should report, so the check below proves the
    // reader set it.
    PlistFormat found = PlistFormat::OpenStep;
    const std::optional<QVariant> back = platform::plistFromData(bytes, &found);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(found, GetParam());
    ASSERT_EQ(back->typeId(), QMetaType::QVariantMap);
    const QVariantMap m = back->toMap();
    // QVariantMap keys come out sorted, so comparing the key lists shows that no key was lost or
    // added.
    ASSERT_EQ(m.keys(), original.keys());
    for (auto it = original.cbegin(); it != original.cend(); ++it) {
        const QVariant &got = m.value(it.key());
        // Dates are compared as milliseconds since the epoch.
        if (it.value().typeId() == QMetaType::QDateTime) {
            ASSERT_EQ(got.typeId(), QMetaType::QDateTime) << it.key().toStdString();
            // XML holds whole seconds (rounded down); binary keeps the fraction.
            qint64 expected = it.value().toDateTime().toMSecsSinceEpoch();
            if (GetParam() == PlistFormat::Xml)
                expected = QDateTime::fromSecsSinceEpoch(it.value().toDateTime().toSecsSinceEpoch()).toMSecsSinceEpoch();
            EXPECT_EQ(got.toDateTime().toMSecsSinceEpoch(), expected)
                << it.key().toStdString() << " read as " << got.toDateTime().toString(Qt::ISODateWithMs).toStdString();
        } else if (it.value().typeId() == QMetaType::QVariantMap) {
            // Nested maps are compared whole, which also covers their empty members.
            EXPECT_EQ(got.toMap(), it.value().toMap());
        } else {
            // Every other value must keep its exact type, so a qint64 must come back as LongLong
            // and a bool as Bool, not merely an equal value.
            EXPECT_EQ(got.typeId(), it.value().typeId()) << it.key().toStdString();
            EXPECT_EQ(got, it.value()) << it.key().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlistRoundTrip, ::testing::Values(PlistFormat::Binary, PlistFormat::Xml));

TEST(PropertyList, BinaryStartsWithItsMagic)
{
    // Binary output begins with the "bplist00" header, and XML output contains a plist element.
    EXPECT_TRUE(platform::plistToBinary(QVariantMap{{"a", 1}}).startsWith("bplist00"));
    EXPECT_TRUE(platform::plistToXml(QVariantMap{{"a", 1}}).contains("<plist"));
}

TEST(PropertyList, XmlTextIsReadWithItsTypes)
{
    // Both dates lie outside the range of a signed 32-bit count of seconds from 1970.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>destinationFolder</key><string>/home/u/WQ2</string>
	<key>n</key><integer>-7</integer>
	<key>old</key><date>1901-05-06T07:08:09Z</date>
	<key>late</key><date>2200-01-01T00:00:00Z</date>
	<key>flag</key><true/>
	<key>bytes</key><data>Zm9v</data>
</dict>
</plist>)";
    const std::optional<QVariant> v = platform::plistFromData(xml);
    ASSERT_TRUE(v.has_value());
    const QVariantMap m = v->toMap();
    EXPECT_EQ(m.value("destinationFolder").toString(), QStringLiteral("/home/u/WQ2"));
    // An integer element reads as a 64-bit signed value even when it is small.
    EXPECT_EQ(m.value("n").typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.value("n").toLongLong(), -7);
    EXPECT_EQ(m.value("old").toDateTime(), utc(1901, 5, 6, 7, 8, 9));
    EXPECT_EQ(m.value("late").toDateTime(), utc(2200, 1, 1));
    EXPECT_EQ(m.value("flag"), QVariant(true));
    // The data element holds base64, which is decoded to the bytes "foo".
    EXPECT_EQ(m.value("bytes").toByteArray(), QByteArray("foo"));
}

TEST(PropertyList, UnsignedBeyondTheSignedRangeStaysUnsigned)
{
    // 18446744073709551615 is 2^64 − 1, too large for qint64, so it is read as ULongLong and must
    // keep that type through a binary round trip.
    const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>18446744073709551615</integer></plist>";
    const std::optional<QVariant> v = platform::plistFromData(xml);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->typeId(), QMetaType::ULongLong);
    EXPECT_EQ(v->toULongLong(), std::numeric_limits<quint64>::max());
    const std::optional<QVariant> back = platform::plistFromData(platform::plistToBinary(*v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->toULongLong(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(back->typeId(), QMetaType::ULongLong);
}

TEST(PropertyList, WritesOtherQtTypes)
{
    // None of these is a type the reader returns: a hash comes back as a map, an int as a 64-bit
    // integer, a float as a double.
    QVariantHash hash;
    hash.insert(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    hash.insert(QStringLiteral("int"), int(3));
    hash.insert(QStringLiteral("float"), 0.5f);
    const std::optional<QVariant> v = platform::plistFromData(platform::plistToBinary(hash));
    ASSERT_TRUE(v.has_value());
    const QVariantMap m = v->toMap();
    EXPECT_EQ(m.value("list").toStringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(m.value("int").toLongLong(), 3);
    // 0.5 is exact as a float, so it compares equal as a double.
    EXPECT_EQ(m.value("float").toDouble(), 0.5);
}

TEST(PropertyList, RefusesValuesThatAreNoPropertyList)
{
    // An invalid QVariant anywhere, an unsupported type such as QPoint nested in a list, or an
    // invalid date makes the whole output empty, with no partial list written.
    EXPECT_TRUE(platform::plistToBinary(QVariant()).isEmpty());
    EXPECT_TRUE(platform::plistToXml(QVariantMap{{"a", QVariant()}}).isEmpty());
    EXPECT_TRUE(platform::plistToBinary(QVariantList{1, QVariant::fromValue(QPoint(1, 2))}).isEmpty());
    EXPECT_TRUE(platform::plistToBinary(QDateTime()).isEmpty());
}

// Each case carries a name, so the generated test names show which bytes failed.
struct BadBytes
{
    const char *name;
    QByteArray bytes;
};

class PlistRejects : public ::testing::TestWithParam<BadBytes>
{
};

TEST_P(PlistRejects, GivesNone)
{
    EXPECT_FALSE(platform::plistFromData(GetParam().bytes).has_value());
}

// Covers empty input, stray words, control bytes, a truncated binary header, unclosed XML, an
// unterminated old-style dictionary, hex data with an odd digit count, and junk whose length of 8
// keeps its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, PlistRejects,
    ::testing::Values(BadBytes{"empty", QByteArray()},
                      BadBytes{"words", QByteArray("this is no property list")},
                      BadBytes{"control", QByteArray("\x01\x02\x03")},
                      BadBytes{"truncated_binary", QByteArray("bplist00\x33\x00")},
                      BadBytes{"broken_xml", QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>")},
                      BadBytes{"unterminated_dict", QByteArray("{ a = b; ")},
                      BadBytes{"odd_hex", QByteArray("<abc>")},
                      BadBytes{"binary_junk", QByteArray("\x00\xff\x10 junk", 8)}),
    [](const ::testing::TestParamInfo<BadBytes> &info) { return std::string(info.param.name); });

TEST(PropertyList, ReadsOldStyleText)
{
    // Exercises both comment styles, quoted and bare strings, a trailing comma in a list, the
    // escapes \t, \" and octal \101 ('A'), \U00e9 (é), hex data in angle brackets, and typed
    // values for integer, real, boolean and date.
    const QByteArray text = R"(// a job
{
    emlFiles = ("/home/u/a b.eml", /home/u/c.eml, );
    destinationFolder = "/home/u/WQ2";
    quoted = "tab\there \"q\" \101 \U00e9";
    bytes = <666f 6f>;
    /* typed values */
    n = <*I-12>; r = <*R2.5>; y = <*BY>; d = <*D2013-07-04 09:05:03 +0000>;
    empty = {};
})";
    // found starts as Binary, so a reported OpenStep must have been set by the reader.
    PlistFormat found = PlistFormat::Binary;
    const std::optional<QVariant> v = platform::plistFromData(text, &found);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(found, PlistFormat::OpenStep);
    const QVariantMap m = v->toMap();
    EXPECT_EQ(m.value("emlFiles").toStringList(), (QStringList{"/home/u/a b.eml", "/home/u/c.eml"}));
    EXPECT_EQ(m.value("destinationFolder").toString(), QStringLiteral("/home/u/WQ2"));
    EXPECT_EQ(m.value("quoted").toString(), QStringLiteral("tab\there \"q\" A \u00e9"));
    EXPECT_EQ(m.value("bytes").toByteArray(), QByteArray("foo"));
    EXPECT_EQ(m.value("n").toLongLong(), -12);
    EXPECT_EQ(m.value("r").toDouble(), 2.5);
    EXPECT_EQ(m.value("y"), QVariant(true));
    EXPECT_EQ(m.value("d").toDateTime(), utc(2013, 7, 4, 9, 5, 3));
    EXPECT_EQ(m.value("empty").typeId(), QMetaType::QVariantMap);
}

TEST(PropertyList, ReadsOldStyleStringsFile)
{
    // Top-level "key = value;" pairs without braces are read as a dictionary.
    const std::optional<QVariant> v = platform::plistFromData("\"Start\" = \"Beginnen\";\nStop = Halt;\n");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->toMap(), (QVariantMap{{"Start", "Beginnen"}, {"Stop", "Halt"}}));
}

TEST(PropertyList, XmlWithAByteOrderMarkIsRead)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>destinationFolder</key><string>/d</string></dict></plist>";
    PlistFormat format = PlistFormat::OpenStep;
    // The UTF-8 byte order mark EF BB BF in front of the XML is accepted, and the format is still
    // reported as Xml.
    const std::optional<QVariant> v = platform::plistFromData("\xEF\xBB\xBF" + xml, &format);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(format, PlistFormat::Xml);
    EXPECT_EQ(v->toMap(), (QVariantMap{{"destinationFolder", "/d"}}));
}

TEST(PropertyList, RefusesTooDeepNesting)
{
    // 2000 nested lists are refused outright, not read.
    const QByteArray deep = QByteArray(2000, '(') + QByteArray(2000, ')');
    EXPECT_FALSE(platform::plistFromData(deep).has_value());
}

TEST(PropertyListFromData, ReadsEveryFormat)
{
    // Absent input gives no value, and so do bytes that are not a property list.
    EXPECT_FALSE(platform::propertyListFromData(std::nullopt).has_value());
    EXPECT_FALSE(platform::propertyListFromData(QByteArray("not a property list at all")).has_value());

    const QVariantMap job{{"emlFiles", QVariantList{"/a.eml"}}, {"destinationFolder", "/d"}, {"skipDuplicates", true}};
    // The XML and binary encodings of the same job must both read back equal to it.
    for (const QByteArray &bytes : {platform::plistToXml(job), platform::plistToBinary(job)}) {
        const std::optional<QVariant> v = platform::propertyListFromData(bytes);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->toMap(), job);
    }
    const std::optional<QVariant> text = platform::propertyListFromData(QByteArray("{ destinationFolder = \"/d\"; }"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->toMap().value("destinationFolder"), QVariant("/d"));
}

TEST(PropertyListFromData, JobArgumentRoundTrip)
{
    // What the application hands the renderer: base64 of a binary property list.
    const QVariantMap job{{"emlFiles", QVariantList{"/home/u/Mail/INBOX.mbox/Messages/1.emlx"}},
                          {"destinationFolder", "/home/u/WQ2"}, {"MakeWindowsFriendlyFilenames", false}};
    // The job is written as binary, base64-encoded into a string, then decoded and read back, and
    // must equal the original.
    const QString argument = base64EncodedString(platform::plistToBinary(job));
    const std::optional<QVariant> back = platform::propertyListFromData(dataWithBase64EncodedString(argument));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->toMap(), job);
}

} // namespace
