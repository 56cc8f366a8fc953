/*
 * Tests platform::UserDefaults, a key-value store kept as a property-list file at the path given
 * to its constructor. A fixture gives each test its own temporary folder and a settings path
 * inside it. Tests write through setObject and setBool, then read back through typed getters,
 * often through a fresh instance so that the values must have come from the file. Parameterised
 * suites cover how stored values convert to bool, and how unreadable files are set aside through a
 * process-wide damage handler that a fixture clears after each case. Further tests cover a second
 * instance writing the same file, readers on several threads, and the standard domain placed under
 * XDG_CONFIG_HOME.
 */
#include "PropertyList.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The QTemporaryDir member is created per test and removed with it, so each test starts with no
// settings file and leaves nothing behind for the next one.
class UserDefaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A temporary folder that could not be made aborts the test here, before any path is built
        // from it.
        ASSERT_TRUE(m_dir.isValid());
        // Only the path is set and no file is created, so a test that wants a missing settings
        // file gets one without doing anything.
        m_path = m_dir.filePath(QStringLiteral("com.brindlewick.vantorel.plist"));
    }

    // Plants raw bytes as the settings file, replacing earlier contents, so a test can set up a
    // format or a damaged state that UserDefaults itself would not write.
    void writeFile(const QByteArray &bytes)
    {
        QFile f(m_path);
        // An ASSERT in a void helper returns only from the helper; the calling test goes on,
        // though the failure is still recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QTemporaryDir m_dir;
    QString m_path;
};

TEST_F(UserDefaultsTest, MissingFileHoldsNothing)
{
    // With no file on disk each getter falls back to its empty value: an invalid QVariant, false,
    // no string, 0 and an empty map.
    platform::UserDefaults d(m_path);
    EXPECT_FALSE(d.objectForKey("x").isValid());
    EXPECT_FALSE(d.boolForKey("x"));
    EXPECT_FALSE(d.stringForKey("x").has_value());
    EXPECT_EQ(d.integerForKey("x"), 0);
    EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());
}

TEST_F(UserDefaultsTest, WritesAndReadsBack)
{
    {
        // The inner block destroys this writer before the second instance opens the path, so every
        // read below comes from the file.
        platform::UserDefaults d(m_path);
        EXPECT_TRUE(d.setObject(QStringLiteral("/home/u/WQ2"), "destinationFolder"));
        EXPECT_TRUE(d.setObject(QVariantList{"/a", "/b"}, "foldersToScan"));
        EXPECT_TRUE(d.setBool(true, "skipDuplicates"));
        EXPECT_TRUE(d.setObject(qint64(7), "count"));
    }
    platform::UserDefaults again(m_path);
    EXPECT_EQ(again.stringForKey("destinationFolder"), QStringLiteral("/home/u/WQ2"));
    EXPECT_EQ(again.stringArrayForKey("foldersToScan"), (QStringList{"/a", "/b"}));
    EXPECT_TRUE(again.boolForKey("skipDuplicates"));
    EXPECT_EQ(again.integerForKey("count"), 7);
    // stringForKey turns a stored integer into text (7 gives "7"), but it does not flatten a list,
    // and stringArrayForKey does not wrap a single string, as the next two lines check.
    EXPECT_EQ(again.stringForKey("count"), QStringLiteral("7"));
    EXPECT_FALSE(again.stringForKey("foldersToScan").has_value());
    EXPECT_FALSE(again.stringArrayForKey("destinationFolder").has_value());
    // The file is a property list.
    QFile f(m_path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is parsed with plistFromData, apart from UserDefaults, to show that the written
    // bytes form a property list whose root maps keys to values.
    const std::optional<QVariant> plist = platform::plistFromData(f.readAll());
    ASSERT_TRUE(plist.has_value());
    EXPECT_EQ(plist->toMap().value("destinationFolder"), QVariant("/home/u/WQ2"));
}

// Two keys are set, then cleared by two routes: removeObjectForKey, and setObject with an invalid
// QVariant. Both leave the store empty.
TEST_F(UserDefaultsTest, RemoveAndInvalidValue)
{
    platform::UserDefaults d(m_path);
    d.setObject("v", "a");
    d.setObject("v", "b");
    EXPECT_TRUE(d.removeObjectForKey("a"));
    EXPECT_TRUE(d.setObject(QVariant(), "b"));
    EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());
    // Removing a key that is absent still reports success.
    EXPECT_TRUE(d.removeObjectForKey("never there"));
    // setObject rejects a QSize and returns false, and the store stays empty.
    EXPECT_FALSE(d.setObject(QVariant::fromValue(QSize(1, 2)), "size"));
}

// One row of the bool table: the suffix gtest adds to the test name, the value stored, and what
// boolForKey must return for it.
struct BoolCase
{
    const char *name;
    QVariant value;
    bool expected;
};

class UserDefaultsBool : public UserDefaultsTest, public ::testing::WithParamInterface<BoolCase>
{
};

TEST_P(UserDefaultsBool, ReadsTruth)
{
    platform::UserDefaults d(m_path);
    // The ASSERT makes sure the value was stored, so the bool read below is a read of that value
    // and not of an empty key.
    ASSERT_TRUE(d.setObject(GetParam().value, "k"));
    EXPECT_EQ(d.boolForKey("k"), GetParam().expected);
}

// Numbers count as true when nonzero, so -1 and 0.5 are true. Among the strings, "YES", "yes",
// "true", "1" and " 007" are true, while "NO", "false", "0", "" and "maybe" are false. A list is
// false even when it holds true. The lambda turns each row's name into its test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Values, UserDefaultsBool,
    ::testing::Values(BoolCase{"true", true, true}, BoolCase{"false", false, false},
                      BoolCase{"one", qint64(1), true}, BoolCase{"zero", qint64(0), false},
                      BoolCase{"minus_one", qint64(-1), true}, BoolCase{"half", 0.5, true},
                      BoolCase{"text_YES", "YES", true}, BoolCase{"text_yes", "yes", true},
                      BoolCase{"text_true", "true", true}, BoolCase{"text_1", "1", true},
                      BoolCase{"text_leading_zero", " 007", true}, BoolCase{"text_NO", "NO", false},
                      BoolCase{"text_false", "false", false}, BoolCase{"text_0", "0", false},
                      BoolCase{"text_empty", "", false}, BoolCase{"text_other", "maybe", false},
                      BoolCase{"list", QVariantList{true}, false}),
    [](const ::testing::TestParamInfo<BoolCase> &info) { return std::string(info.param.name); });

// A binary file and the brace-and-semicolon text form are both read. A file that parses as neither
// gives an empty dictionary.
TEST_F(UserDefaultsTest, ReadsAnyPropertyListFormat)
{
    writeFile(platform::plistToBinary(QVariantMap{{"MakeWindowsFriendlyFilenames", true}}));
    EXPECT_TRUE(platform::UserDefaults(m_path).boolForKey("MakeWindowsFriendlyFilenames"));
    writeFile("{ DontAddTinyHeaders = YES; }");
    EXPECT_TRUE(platform::UserDefaults(m_path).boolForKey("DontAddTinyHeaders"));
    writeFile("garbage that is no dictionary (");
    EXPECT_TRUE(platform::UserDefaults(m_path).dictionaryRepresentation().isEmpty());
}

// A damaged settings file is kept aside whole, never read as empty settings and overwritten.
struct DamageCase
{
    // The name becomes the test's suffix, the bytes are planted as the settings file, and the
    // reason is the text the damage handler must receive.
    const char *name;
    QByteArray bytes;
    const char *reason;
};

class UserDefaultsDamage : public UserDefaultsTest, public ::testing::WithParamInterface<DamageCase>
{
protected:
    // The handler is static, so it is cleared after each case; otherwise a lambda that captured
    // one test's local vector could run during a later test.
    void TearDown() override { platform::UserDefaults::setDamageHandler(nullptr); }
};

TEST_P(UserDefaultsDamage, IsKeptAsideAndNeverOverwritten)
{
    const DamageCase &c = GetParam();
    writeFile(c.bytes);
    // Collects every report the handler receives. Exactly one is expected per case.
    std::vector<platform::UserDefaults::DamagedFile> told;
    platform::UserDefaults::setDamageHandler([&](const platform::UserDefaults::DamagedFile &d) { told.push_back(d); });

    // Opening the damaged file gives empty settings. The write that follows is what must not
    // destroy the original bytes.
    platform::UserDefaults d(m_path);
    EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());
    ASSERT_TRUE(d.setObject(QStringLiteral("~/Archive"), "destination"));

    // The copy sits beside the settings file, under its name plus ".damaged-" and a suffix. The
    // wildcard matches whatever suffix is chosen, and exactly one such file must exist.
    const QStringList kept = QDir(m_dir.path()).entryList({QStringLiteral("com.brindlewick.vantorel.plist.damaged-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile aside(m_dir.filePath(kept.first()));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The bytes are compared whole, so a copy that is cut short or re-encoded fails here.
    EXPECT_EQ(aside.readAll(), c.bytes);
    ASSERT_EQ(told.size(), 1u);
    // The report gives the original path, the path of the copy and the reason, and each is checked
    // against what is on disk.
    EXPECT_EQ(told.front().path, m_path);
    EXPECT_EQ(told.front().keptAs, aside.fileName());
    EXPECT_EQ(told.front().reason, QString::fromLatin1(c.reason));
    // The settings written since stand in a new file of their own.
    EXPECT_EQ(platform::UserDefaults(m_path).dictionaryRepresentation(), (QVariantMap{{"destination", "~/Archive"}}));
}

// The reasons cover three cases: bytes that do not parse (garbage, XML cut off mid-string, an
// empty file), a root that is an array, and a file larger than kMostFileSize. The last case wraps
// kMostFileSize copies of 'a' in well-formed XML, so the whole file exceeds the limit even though
// it would parse.
INSTANTIATE_TEST_SUITE_P(
    Files, UserDefaultsDamage,
    ::testing::Values(
        DamageCase{"garbage", "\x7f\x01 no settings at all (", "it is no property list"},
        DamageCase{"truncated_xml",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>foldersToScan</key><array><string>~/Ma",
                   "it is no property list"},
        DamageCase{"empty", "", "it is no property list"},
        DamageCase{"an_array_at_its_root",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>~/Mail</string></array></plist>",
                   "it holds no dictionary"},
        DamageCase{"larger_than_any_settings",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>destination</key><string>"
                       + QByteArray(platform::UserDefaults::kMostFileSize, 'a') + "</string></dict></plist>",
                   "it is larger than 1048576 bytes"}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

// Reads through d pick up a value that a second instance on the same path wrote after d was made.
TEST_F(UserDefaultsTest, SeesChangesMadeByOthers)
{
    platform::UserDefaults d(m_path);
    EXPECT_FALSE(d.boolForKey("flag"));
    platform::UserDefaults other(m_path);
    ASSERT_TRUE(other.setBool(true, "flag"));
    EXPECT_TRUE(d.boolForKey("flag"));
    // A write through d keeps what the other wrote.
    ASSERT_TRUE(d.setObject("x", "text"));
    EXPECT_TRUE(platform::UserDefaults(m_path).boolForKey("flag"));
    // Once the file is deleted, synchronize succeeds and the next read finds no flag, so the
    // vanished file reads as empty and not as the values cached earlier.
    QFile::remove(m_path);
    EXPECT_TRUE(d.synchronize());
    EXPECT_FALSE(d.boolForKey("flag"));
}

// Three threads read "n" while this thread writes 1 to 100 into it. Each read must give a qint64;
// bad counts any read that is invalid or of another type.
TEST_F(UserDefaultsTest, ReadersAndAWriterOnSeveralThreads)
{
    platform::UserDefaults d(m_path);
    ASSERT_TRUE(d.setObject(qint64(0), "n"));
    // Both flags are atomic, so the readers see done change, and bump bad, without a data race.
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done) {
                const QVariant v = d.objectForKey("n");
                if (v.typeId() != QMetaType::LongLong)
                    ++bad;
            }
        });
    for (qint64 i = 1; i <= 100; ++i)
        d.setObject(i, "n");
    done = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // Both this instance and a fresh reader of the file end at 100, the last value written.
    EXPECT_EQ(d.integerForKey("n"), 100);
    EXPECT_EQ(platform::UserDefaults(m_path).integerForKey("n"), 100);
}

TEST_F(UserDefaultsTest, StandardDomainLivesInTheConfigFolder)
{
    // The old value and whether the variable was set at all are saved, so the restore below can
    // set it back or unset it.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    // Points XDG_CONFIG_HOME at the temporary folder, so the standard defaults place their file
    // there and not in the user's own config.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    platform::UserDefaults::setStandardDomain(QStringLiteral("com.brindlewick.quillmoorpro"));
    EXPECT_EQ(platform::UserDefaults::standardDomain(), QStringLiteral("com.brindlewick.quillmoorpro"));
    platform::UserDefaults &standard = platform::UserDefaults::standardUserDefaults();
    EXPECT_EQ(standard.filePath(), m_dir.filePath(QStringLiteral("com.brindlewick.quillmoorpro.plist")));
    // forDomain with the standard domain returns the same object, compared by address.
    EXPECT_EQ(&standard, &platform::UserDefaults::forDomain(QStringLiteral("com.brindlewick.quillmoorpro")));
    EXPECT_TRUE(standard.setBool(true, "MakeWindowsFriendlyFilenames"));
    // setBool creates the file at that path.
    EXPECT_TRUE(QFile::exists(m_dir.filePath(QStringLiteral("com.brindlewick.quillmoorpro.plist"))));
    // A domain names one file of the folder, never another folder.
    EXPECT_EQ(QFileInfo(platform::UserDefaults::forDomain(QStringLiteral("../evil")).filePath()).absolutePath(),
              QDir(m_dir.path()).absolutePath());
    // The environment is restored even after an EXPECT fails, since no ASSERT before this point
    // can end the test early.
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

} // namespace

namespace {

// A time with 789 milliseconds is written through one instance and read through another, and must
// compare equal, milliseconds and UTC included.
TEST(UserDefaultsValues, DatesKeepTheirMilliseconds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.plist"));
    const QDateTime when(QDate(1931, 2, 3), QTime(4, 5, 6, 789), Qt::UTC);
    ASSERT_TRUE(platform::UserDefaults(path).setObject(when, "lastRun"));
    EXPECT_EQ(platform::UserDefaults(path).objectForKey("lastRun").toDateTime(), when);
}

} // namespace
