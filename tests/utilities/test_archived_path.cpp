/*
 * Pins down how MoreUtils names archived PDFs. archivedPath turns a message path, a subject and a
 * date into the destination, the mirrored folders, year and month folders and a dated file name,
 * or into no value when the message is not archived. Most tests use the ArchivedPath fixture,
 * which sets HOME to "/Users/user" and turns Windows-friendly names off before and after each
 * test, because that switch outlives a test. Parameterised suites cover skipped mailboxes, dot
 * segments and subjects. Plain tests cover exclusion, Windows names, date fragments and mailbox
 * folders.
 */
#include "MoreUtils.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class EnvOverride
{
public:
    void set(const char *name, const QByteArray &value)
    {
        // wasSet tells an unset variable from one set to empty, which qgetenv alone cannot. The
        // destructor restores in reverse, so a name set twice ends with the value it had before
        // the first call.
        m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, value);
    }
    ~EnvOverride()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->wasSet)
                qputenv(it->name, it->value);
            else
                qunsetenv(it->name);
        }
        // tzset makes the C library read TZ again, so a zone set in one test does not carry into
        // later ones.
        tzset();
    }

private:
    struct Saved
    {
        const char *name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
};

// Shown in names as "2013-07-04 09.05.03Z" and filed under the folders "2013/7".
const QDateTime kDate(QDate(2013, 7, 4), QTime(9, 5, 3), Qt::UTC);
// Has no trailing slash; WorkedExample checks that adding one gives the same path.
const QString kDestination = QStringLiteral("/Volumes/Backup/WQ2");

// The home folder is "/Users/user".
class ArchivedPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Below this home, messages under "Library/Mail" are mirrored from "Mail" on, and other
        // paths are mirrored whole.
        m_env.set("HOME", "/Users/user");
        MoreUtils::setWindowsFriendlyFilenames(false);
    }
    void TearDown() override { MoreUtils::setWindowsFriendlyFilenames(false); }

    // The date is always kDate; exclude defaults to none.
    static std::optional<QString> archived(const QString &path, const QString &subject,
                                           const QStringList &exclude = {},
                                           const QString &destination = kDestination)
    {
        return MoreUtils::archivedPath(path, subject, kDate, exclude, destination);
    }

    EnvOverride m_env;
};

TEST_F(ArchivedPath, WorkedExample)
{
    // The folders below the home's Library are mirrored down to the last .mbox folder, INBOX.mbox,
    // and then come 2013/7. The subject's ":" and "/" each become a blank, so "Re: Plan/Budget:
    // Q3" gives "Re  Plan Budget  Q3" after the date prefix.
    const QString message = QStringLiteral(
        "/Users/user/Library/Mail/V2/IMAP-user/INBOX.mbox/0A1B2C3D/Data/1/Messages/123.emlx");
    const QString expected = QStringLiteral(
        "/Volumes/Backup/WQ2/Mail/V2/IMAP-user/INBOX.mbox/2013/7/2013-07-04 09.05.03Z  Re  Plan Budget  Q3.pdf");
    EXPECT_EQ(archived(message, QStringLiteral("Re: Plan/Budget: Q3")), expected);
    EXPECT_EQ(archived(message, QStringLiteral("Re: Plan/Budget: Q3"), {}, kDestination + QLatin1Char('/')), expected);
}

TEST_F(ArchivedPath, OutsideTheLibraryWithoutSubject)
{
    const QString message = QStringLiteral("/Users/user/Desktop/old.mbox/Messages/5.emlx");
    // A null subject and an empty one both give "<no subject>"; the path outside the Library keeps
    // its folders, down to old.mbox.
    EXPECT_EQ(archived(message, QString()),
              QStringLiteral("/Volumes/Backup/WQ2/Users/user/Desktop/old.mbox/2013/7/2013-07-04 09.05.03Z   <no subject>.pdf"));
    EXPECT_EQ(archived(message, QStringLiteral("")),
              QStringLiteral("/Volumes/Backup/WQ2/Users/user/Desktop/old.mbox/2013/7/2013-07-04 09.05.03Z   <no subject>.pdf"));
    MoreUtils::setWindowsFriendlyFilenames(true);
    // With Windows-friendly names on, the angle brackets become dashes.
    EXPECT_EQ(archived(message, QString()),
              QStringLiteral("/Volumes/Backup/WQ2/Users/user/Desktop/old.mbox/2013/7/2013-07-04 09.05.03Z   -no subject-.pdf"));
}

// archived is whether archivedPath should answer a value; name labels the generated test.
struct NeverArchived
{
    const char *name;
    const char *path;
    bool archived;
};

class ArchivedMarkers : public ArchivedPath, public ::testing::WithParamInterface<NeverArchived>
{
};

TEST_P(ArchivedMarkers, DecideWhetherAMessageIsArchived)
{
    EXPECT_EQ(archived(QString::fromUtf8(GetParam().path), QStringLiteral("Hi")).has_value(), GetParam().archived);
}

// Attachments folders, Spam.mbox and Trash.mbox are skipped, while Deleted Messages.mbox and a
// lower-case trash.mbox are archived, so the match is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Paths, ArchivedMarkers,
    ::testing::Values(
        NeverArchived{"attachments", "/Users/user/Library/Mail/V2/IMAP-user/INBOX.mbox/Attachments/1/2/a.emlx", false},
        NeverArchived{"spam", "/Users/user/Library/Mail/V2/IMAP-user/Spam.mbox/Messages/1.emlx", false},
        NeverArchived{"trash", "/Users/user/Library/Mail/V2/IMAP-user/Trash.mbox/Messages/1.emlx", false},
        NeverArchived{"deleted_messages", "/Users/user/Library/Mail/V2/IMAP-user/Deleted Messages.mbox/Messages/1.emlx", true},
        NeverArchived{"lower_case_trash", "/Users/user/Library/Mail/V2/IMAP-user/trash.mbox/Messages/1.emlx", true},
        NeverArchived{"ordinary", "/Users/user/Library/Mail/V2/IMAP-user/INBOX.mbox/Messages/1.emlx", true}),
    [](const ::testing::TestParamInfo<NeverArchived> &info) { return std::string(info.param.name); });

TEST_F(ArchivedPath, ExcludedFolderIsACharacterPrefix)
{
    // Excluded folders match as plain string prefixes, not whole folders, so "IMAP-user" also
    // excludes "IMAP-user2". The match is case-sensitive, and one matching entry is enough.
    const QStringList exclude{QStringLiteral("/Users/user/Library/Mail/V2/IMAP-user")};
    EXPECT_FALSE(archived(QStringLiteral("/Users/user/Library/Mail/V2/IMAP-user/INBOX.mbox/Messages/1.emlx"), "Hi", exclude));
    EXPECT_FALSE(archived(QStringLiteral("/Users/user/Library/Mail/V2/IMAP-user2/INBOX.mbox/Messages/1.emlx"), "Hi", exclude));
    EXPECT_TRUE(archived(QStringLiteral("/Users/user/Library/Mail/V2/IMAP-other/INBOX.mbox/Messages/1.emlx"), "Hi", exclude));
    EXPECT_FALSE(MoreUtils::excludedPath(QStringLiteral("/a/b"), {}));
    EXPECT_TRUE(MoreUtils::excludedPath(QStringLiteral("/a/b"), {QStringLiteral("/x"), QStringLiteral("/a")}));
    EXPECT_FALSE(MoreUtils::excludedPath(QStringLiteral("/A/b"), {QStringLiteral("/a")}));
}

TEST_F(ArchivedPath, EmptyExcludedFolderExcludesNothing)
{
    // An empty entry among the excluded folders (a cleared setting) is a prefix of no path.
    const QStringList exclude{QString(), QStringLiteral(""), QStringLiteral("/Users/user/Library/Mail/V2/Junk")};
    EXPECT_FALSE(MoreUtils::excludedPath(QStringLiteral("/Users/user/Desktop/mail/5.eml"), exclude));
    EXPECT_TRUE(archived(QStringLiteral("/Users/user/Desktop/mail/5.eml"), "Hi", exclude).has_value());
    EXPECT_TRUE(MoreUtils::excludedPath(QStringLiteral("/Users/user/Library/Mail/V2/Junk/1.emlx"), exclude));
}

TEST_F(ArchivedPath, NestedMailboxesAreBothKept)
{
    // Only what follows the last mailbox folder is dropped, so both Work.mbox and Clients.mbox
    // stay.
    EXPECT_EQ(archived(QStringLiteral("/Users/user/Library/Mail/V2/Mailboxes/Work.mbox/Clients.mbox/5E6F/Data/Messages/9.emlx"), "Hi"),
              QStringLiteral("/Volumes/Backup/WQ2/Mail/V2/Mailboxes/Work.mbox/Clients.mbox/2013/7/2013-07-04 09.05.03Z  Hi.pdf"));
}

TEST_F(ArchivedPath, FolderOutsideAnyMailboxIsKeptWhole)
{
    // With no mailbox folder in the path, every folder is kept and only the file name goes.
    EXPECT_EQ(archived(QStringLiteral("/Users/user/Desktop/mail/5.eml"), "Hi"),
              QStringLiteral("/Volumes/Backup/WQ2/Users/user/Desktop/mail/2013/7/2013-07-04 09.05.03Z  Hi.pdf"));
}

// Paths spelled with "." and "..": the PDF lands where the plain spelling of the same message
// lands, and never above the destination. nullptr: the message is not archived.
struct DotSegmentCase
{
    const char *name;
    const char *path;
    const char *folder; // below kDestination, or nullptr
};

class ArchivedDotSegments : public ArchivedPath, public ::testing::WithParamInterface<DotSegmentCase>
{
};

TEST_P(ArchivedDotSegments, AreResolvedBeforeTheFoldersAreMirrored)
{
    const std::optional<QString> path = archived(QString::fromUtf8(GetParam().path), QStringLiteral("Hi"));
    // A null folder means no value is expected; the message prints the path if one came back
    // anyway.
    if (!GetParam().folder) {
        EXPECT_FALSE(path.has_value()) << path.value_or(QString()).toStdString();
        return;
    }
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, kDestination + QString::fromUtf8(GetParam().folder) + QStringLiteral("/2013/7/2013-07-04 09.05.03Z  Hi.pdf"));
    // The answer holds no ".", ".." or doubled slashes.
    EXPECT_EQ(QDir::cleanPath(*path), *path);
}

// Paths are cleaned before they are mirrored. Climbing above "/" stops at the root, so
// "/../../../etc/cron.d/x.eml" lands under "/etc/cron.d", and a relative path is read from the
// root. Trash and Attachments are judged on the cleaned path, however it got there.
INSTANTIATE_TEST_SUITE_P(
    Paths, ArchivedDotSegments,
    ::testing::Values(
        DotSegmentCase{"mailbox_and_back", "/mail/Box.mbox/../Box.mbox/Messages/1.emlx", "/mail/Box.mbox"},
        DotSegmentCase{"dot", "/mail/./Box.mbox/Messages/./1.emlx", "/mail/Box.mbox"},
        DotSegmentCase{"doubled_separators", "/mail//Box.mbox///Messages/1.emlx", "/mail/Box.mbox"},
        DotSegmentCase{"into_the_library", "/Users/user/Desktop/../Library/Mail/V2/IMAP-user/INBOX.mbox/0A1B/Data/1/Messages/123.emlx",
                       "/Mail/V2/IMAP-user/INBOX.mbox"},
        DotSegmentCase{"out_of_the_library", "/Users/user/Library/Mail/../../Desktop/old.mbox/Messages/5.emlx",
                       "/Users/user/Desktop/old.mbox"},
        DotSegmentCase{"above_the_root", "/../../../etc/cron.d/x.eml", "/etc/cron.d"},
        DotSegmentCase{"above_the_root_from_the_library", "/Users/user/Library/Mail/../../../../../../tmp/x.mbox/Messages/1.emlx",
                       "/tmp/x.mbox"},
        DotSegmentCase{"relative_and_climbing", "../../outside/1.eml", "/outside"},
        DotSegmentCase{"out_of_the_trash", "/Users/user/Library/Mail/V2/Trash.mbox/../INBOX.mbox/Messages/1.emlx",
                       "/Mail/V2/INBOX.mbox"},
        DotSegmentCase{"into_the_trash", "/Users/user/Library/Mail/V2/INBOX.mbox/../Trash.mbox/Messages/1.emlx", nullptr},
        DotSegmentCase{"into_the_attachments", "/Users/user/Library/Mail/V2/INBOX.mbox/Messages/../Attachments/1/a.emlx", nullptr}),
    [](const ::testing::TestParamInfo<DotSegmentCase> &info) { return std::string(info.param.name); });

TEST_F(ArchivedPath, ExcludedFolderIsMatchedAgainstTheCleanPath)
{
    // Exclusion also sees the cleaned path: "Other/../IMAP-user" is excluded, while
    // "IMAP-user/../Other" is not.
    const QStringList exclude{QStringLiteral("/Users/user/Library/Mail/V2/IMAP-user")};
    EXPECT_FALSE(archived(QStringLiteral("/Users/user/Library/Mail/V2/Other/../IMAP-user/INBOX.mbox/Messages/1.emlx"), "Hi", exclude));
    EXPECT_TRUE(archived(QStringLiteral("/Users/user/Library/Mail/V2/IMAP-user/../Other/INBOX.mbox/Messages/1.emlx"), "Hi", exclude));
}

TEST_F(ArchivedPath, LongSubjectIsCutToOneHundredCharacters)
{
    // The 100 covers the whole name without ".pdf": 22 units of prefix and blanks plus 78 of the
    // subject.
    const QString subject(120, QLatin1Char('x'));
    const QString path = *archived(QStringLiteral("/Users/user/Desktop/mail/5.eml"), subject);
    const QString name = path.section(QLatin1Char('/'), -1);
    ASSERT_TRUE(name.endsWith(QLatin1String(".pdf")));
    EXPECT_EQ(name.size() - 4, 100);

    // Windows-friendly removals come after the cut.
    MoreUtils::setWindowsFriendlyFilenames(true);
    // The subject is first cut to 78 "?" and then every "?" is removed, so nothing of it is left.
    const QString marked = *archived(QStringLiteral("/Users/user/Desktop/mail/5.eml"), QString(120, QLatin1Char('?')));
    EXPECT_EQ(marked.section(QLatin1Char('/'), -1), QStringLiteral("2013-07-04 09.05.03Z  .pdf"));
}

TEST_F(ArchivedPath, CutNeverSplitsASurrogatePair)
{
    // The prefix and its blank take 22 units; 77 more leave the 100th unit as the first half
    // of a pair.
    const QString subject = QString(77, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    const QString name = archived(QStringLiteral("/x/5.eml"), subject)->section(QLatin1Char('/'), -1);
    // The whole pair is dropped rather than half of it, so the name stops after the 77 letters.
    EXPECT_EQ(name, QStringLiteral("2013-07-04 09.05.03Z  ") + QString(77, QLatin1Char('a')) + QStringLiteral(".pdf"));
}

TEST_F(ArchivedPath, NameAndAttachmentFolderFitInTheFileSystemsByteLimit)
{
    // 90 CJK characters are 270 bytes of UTF-8; Hangul syllables take twice that decomposed.
    // The bytes of the name, its attachment folder and a numbered duplicate's name all count.
    struct Case
    {
        const char *what;
        QString subject;
    };
    const Case cases[] = {
        {"cjk", QString(90, QChar(0x65E5))},
        {"hangul decomposes", QString(90, QChar(0xD55C))},
        {"accents stay with their letter", QString(71, QChar(0x65E5)) + QString::fromUtf8("e\xCC\x81" "e\xCC\x81" "e\xCC\x81")
                                               + QString(40, QChar(0x65E5))},
        {"emoji", QString::fromUtf8(QByteArray("\xF0\x9F\x98\x80").repeated(80))},
    };
    for (const Case &c : cases) {
        const QString name = archived(QStringLiteral("/x/5.eml"), c.subject)->section(QLatin1Char('/'), -1);
        const QString stem = name.chopped(4);
        // This is the worst name to leave room for: decomposed form, a four-digit duplicate number
        // and the attachment folder's suffix, in at most 255 bytes of UTF-8.
        const QString worst = stem.normalized(QString::NormalizationForm_D) + QStringLiteral(" 1000 (attachments)");
        EXPECT_LE(worst.toUtf8().size(), 255) << c.what;
        // The stem is the 22-unit prefix followed by the start of the subject, and more than 20
        // units of the subject survive the cut.
        EXPECT_TRUE(c.subject.startsWith(stem.mid(22))) << c.what;
        EXPECT_GT(stem.size(), 22 + 20) << c.what;
        // The cut falls between characters: no lone surrogate, no accent without its letter.
        EXPECT_FALSE(stem.back().isHighSurrogate()) << c.what;
        EXPECT_NE(stem.back().category(), QChar::Mark_NonSpacing) << c.what;
        // In the accents case, this shows the cut did not fall between an "e" and its combining
        // accent.
        EXPECT_FALSE(stem.endsWith(QLatin1Char('e'))) << c.what;
    }
}

TEST_F(ArchivedPath, ControlCharactersOfTheSubjectBecomeBlanks)
{
    const QString subject = QStringLiteral("x\nINJECTED,\t\t,2000-01-01\r\x0b\x1f\x7f") + QChar(0x85) + QChar(0x2028) + QChar(u'\0') + "end";
    const QString name = archived(QStringLiteral("/x/5.eml"), subject)->section(QLatin1Char('/'), -1);
    // Each control character, separator and NUL becomes one blank: the seven after "2000-01-01"
    // give seven blanks. The tabs make ",\t\t," read ",  ,", which is no longer the separator that
    // listedPaths splits the file list on.
    EXPECT_EQ(name.toStdString(), "2013-07-04 09.05.03Z  x INJECTED,  ,2000-01-01       end.pdf");
}

TEST(WindowsFriendlyName, ReplacesWhatWindowsCannotHold)
{
    const struct
    {
        const char *given;
        const char *friendly;
    } cases[] = {
        {"a<b>c\"d|e?f*g", "a-b-cd ef g"},
        {"tab\there\nline\r", "tab here line"},
        {"CON", "CON_"},
        {"aux", "aux_"},
        {"nul.txt", "nul_.txt"},
        {"Com1.tar.gz", "Com1_.tar.gz"},
        {"lpt9", "lpt9_"},
        {"console", "console"},
        {"report.", "report"},
        {"dots... ", "dots"},
        {"CON.", "CON_"},
        {"ordinary.pdf", "ordinary.pdf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MoreUtils::windowsFriendlyName(QString::fromUtf8(c.given)), QString::fromUtf8(c.friendly)) << c.given;
}

TEST_F(ArchivedPath, WindowsFriendlyNamesReachTheMirroredFolders)
{
    MoreUtils::setWindowsFriendlyFilenames(true);
    // Friendly names apply to every mirrored folder too: "aux.mbox" becomes "aux_.mbox" and
    // "mail./Con" becomes "mail/Con_"; the tab in the subject becomes a blank.
    EXPECT_EQ(*archived(QStringLiteral("/Users/user/Desktop/aux.mbox/Messages/5.emlx"), QStringLiteral("Hi\tthere")),
              kDestination + QStringLiteral("/Users/user/Desktop/aux_.mbox/2013/7/2013-07-04 09.05.03Z  Hi there.pdf"));
    EXPECT_EQ(*archived(QStringLiteral("/Users/user/mail./Con/5.eml"), QStringLiteral("x")),
              kDestination + QStringLiteral("/Users/user/mail/Con_/2013/7/2013-07-04 09.05.03Z  x.pdf"));
}

struct SubjectCase
{
    const char *name;
    const char *subject;
    bool windowsFriendly;
    const char *fileName;
};

class ArchivedSubject : public ArchivedPath, public ::testing::WithParamInterface<SubjectCase>
{
};

TEST_P(ArchivedSubject, BecomesTheFileName)
{
    // TearDown turns the switch off again.
    MoreUtils::setWindowsFriendlyFilenames(GetParam().windowsFriendly);
    const std::optional<QString> path = archived(QStringLiteral("/Users/user/Desktop/mail/5.eml"), QString::fromUtf8(GetParam().subject));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->section(QLatin1Char('/'), -1), QString::fromUtf8(GetParam().fileName));
}

// Without friendly names only ":", "/" and the backslash become blanks. With them, "<" and ">"
// become dashes, "|" and "*" become blanks, and "?" and quotes are removed.
INSTANTIATE_TEST_SUITE_P(
    Subjects, ArchivedSubject,
    ::testing::Values(
        SubjectCase{"plain_marks", "Re: <memo> | A/B? *", false, "2013-07-04 09.05.03Z  Re  <memo> | A B? *.pdf"},
        SubjectCase{"friendly_marks", "Re: <memo> | A/B? *", true, "2013-07-04 09.05.03Z  Re  -memo-   A B  .pdf"},
        SubjectCase{"plain_quotes", "say \"hi\"", false, "2013-07-04 09.05.03Z  say \"hi\".pdf"},
        SubjectCase{"friendly_quotes", "say \"hi\"", true, "2013-07-04 09.05.03Z  say hi.pdf"},
        SubjectCase{"backslash", "a\\b", false, "2013-07-04 09.05.03Z  a b.pdf"}),
    [](const ::testing::TestParamInfo<SubjectCase> &info) { return std::string(info.param.name); });

TEST(DateFragments, PrefixAndFolders)
{
    EXPECT_EQ(MoreUtils::dateTimeForEmail(kDate), QStringLiteral("2013-07-04 09.05.03Z "));
    // The month folder has no leading zero, while the prefix pads every field and ends in a blank.
    EXPECT_EQ(MoreUtils::dateFoldersPathFragmentForDate(kDate), QStringLiteral("2013/7"));
    const QDateTime december(QDate(2013, 12, 31), QTime(23, 59, 59), Qt::UTC);
    EXPECT_EQ(MoreUtils::dateFoldersPathFragmentForDate(december), QStringLiteral("2013/12"));
    EXPECT_EQ(MoreUtils::dateTimeForEmail(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)),
              QStringLiteral("2001-01-01 00.00.00Z "));
    // No date reads as the start of 1970.
    EXPECT_EQ(MoreUtils::dateTimeForEmail(QDateTime()), QStringLiteral("1970-01-01 00.00.00Z "));
}

TEST(DateFragments, PrefixHasItsFixedLayout)
{
    const QString prefix = MoreUtils::dateTimeForEmail(QDateTime(QDate(1999, 2, 3), QTime(4, 5, 6), Qt::UTC));
    ASSERT_EQ(prefix.size(), 21);
    EXPECT_EQ(prefix.at(4), QLatin1Char('-'));
    EXPECT_EQ(prefix.at(7), QLatin1Char('-'));
    EXPECT_EQ(prefix.at(10), QLatin1Char(' '));
    EXPECT_EQ(prefix.at(13), QLatin1Char('.'));
    EXPECT_EQ(prefix.at(16), QLatin1Char('.'));
    EXPECT_EQ(prefix.at(19), QLatin1Char('Z'));
    EXPECT_EQ(prefix.at(20), QLatin1Char(' '));
}

TEST(DateFragments, LastSecondOfTheYearInAnyZone)
{
    const QDateTime last(QDate(2013, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    // The folders come from the UTC date, so whatever TZ says, the last millisecond of 2013 UTC
    // stays in "2013/12", whether it is given as UTC or as local time.
    for (const char *zone : {"Pacific/Kiritimati", "America/Los_Angeles", "UTC"}) {
        // A fresh override on each pass restores TZ and calls tzset at the end of every iteration.
        EnvOverride env;
        env.set("TZ", zone);
        tzset();
        EXPECT_EQ(MoreUtils::dateFoldersPathFragmentForDate(last), QStringLiteral("2013/12")) << zone;
        EXPECT_EQ(MoreUtils::dateFoldersPathFragmentForDate(last.toLocalTime()), QStringLiteral("2013/12")) << zone;
    }
}

TEST(DateFragments, TimeFillsOnlyTheGivenParts)
{
    int32_t year = -1, month = -1, second = -1;
    // Null pointers are skipped, so only year, month and second are written; the call with every
    // pointer null must simply return.
    MoreUtils::time(QDateTime(QDate(2013, 7, 4), QTime(9, 5, 3, 900), Qt::UTC), &year, &month, nullptr, nullptr, nullptr, &second);
    EXPECT_EQ(year, 2013);
    EXPECT_EQ(month, 7);
    EXPECT_EQ(second, 3); // the fraction is cut off
    MoreUtils::time(kDate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

    // Before 1970 the fraction is cut toward zero, that is up to the next whole second.
    int32_t s = -1;
    // 23:59:58.500 is 1.5 s before 1970; cutting toward zero gives -1 s, which is 23:59:59.
    MoreUtils::time(QDateTime(QDate(1969, 12, 31), QTime(23, 59, 58, 500), Qt::UTC), nullptr, nullptr, nullptr, nullptr, nullptr, &s);
    EXPECT_EQ(s, 59);
}

struct MungeCase
{
    const char *in;
    const char *out;
};

class MungePath : public ::testing::TestWithParam<MungeCase>
{
};

TEST_P(MungePath, CutsAfterTheLastMailbox)
{
    EXPECT_EQ(MoreUtils::mungePathForMBox(QString::fromUtf8(GetParam().in)), QString::fromUtf8(GetParam().out));
}

// The path is cut after the last folder ending in .mbox, .imapmbox, .rssmbox, .popmbox or .box, in
// lower case only. With no such folder, or when the mailbox is the first component, the path comes
// back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Paths, MungePath,
    ::testing::Values(MungeCase{"/d/Mail/V2/IMAP-user/INBOX.mbox/0A1B/Data/1/Messages", "/d/Mail/V2/IMAP-user/INBOX.mbox"},
                      MungeCase{"/d/Work.mbox/Clients.mbox/5E6F/Data/Messages", "/d/Work.mbox/Clients.mbox"},
                      MungeCase{"/d/a.imapmbox/x", "/d/a.imapmbox"},
                      MungeCase{"/d/a.rssmbox/x", "/d/a.rssmbox"},
                      MungeCase{"/d/a.popmbox/x", "/d/a.popmbox"},
                      MungeCase{"/d/a.box/x", "/d/a.box"},
                      MungeCase{"/d/a.MBOX/x", "/d/a.MBOX/x"},
                      MungeCase{"/d/mail", "/d/mail"},
                      MungeCase{"/INBOX.mbox/Messages", "/INBOX.mbox/Messages"},
                      MungeCase{"INBOX.mbox/Messages", "INBOX.mbox/Messages"}));

TEST(MoreUtilsPaths, KeepableFragments)
{
    // Any name ending in lower-case ".box" or ".mbox" counts, even ".box" alone; "mbox" without a
    // dot does not.
    EXPECT_TRUE(MoreUtils::isKeepableFragment(QStringLiteral("INBOX.mbox")));
    EXPECT_TRUE(MoreUtils::isKeepableFragment(QStringLiteral(".box")));
    EXPECT_FALSE(MoreUtils::isKeepableFragment(QStringLiteral("INBOX.Mbox")));
    EXPECT_FALSE(MoreUtils::isKeepableFragment(QStringLiteral("mbox")));
}

} // namespace
