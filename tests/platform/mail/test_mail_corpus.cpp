// The e-mail corpus of Python's own test suite (Debian's libpython3.x-testsuite): every
// message loads without a crash, and its subject agrees with what Python's e-mail library
// reads from it.
#include "MailMessage.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The corpus lies in the standard library of whichever python3 the machine has.
QString corpusDir()
{
    // The interpreter itself reports where its standard library lies, so the path follows
    // whichever python3 the process starts instead of a fixed version directory.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sysconfig; print(sysconfig.get_path('stdlib'))")});
    // On a 30-second timeout or a failing exit an empty path comes back rather than a guessed one.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    // Trimming drops the newline that print adds after the path.
    const QString stdlib = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    return stdlib + QStringLiteral("/test/test_email/data");
}

// The script takes the corpus folder as its first argument. It parses each msg_*.txt in name order
// with the default policy and prints one JSON object from file name to subject. The value is null
// where there is no Subject or where reading it raises.
const char *kSubjectsScript = R"py(
import email, email.policy, glob, json, os, sys
out = {}
for p in sorted(glob.glob(os.path.join(sys.argv[1], 'msg_*.txt'))):
    with open(p, 'rb') as f:
        m = email.message_from_binary_file(f, policy=email.policy.default)
    try:
        s = m['subject']
    except Exception:
        s = None
    out[os.path.basename(p)] = None if s is None else str(s)
print(json.dumps(out))
)py";

// Each run of whitespace collapses to one space and the ends are trimmed, so folding does not
// count: a subject folded as "Re:", newline, tab, "hi" compares equal to "Re: hi".
QString normalised(const QString &s)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString(s).replace(space, QStringLiteral(" ")).trimmed();
}

} // namespace

TEST(MailCorpus, LoadsEveryMessageWithPythonsSubject)
{
    const QString corpus = corpusDir();
    const QDir dir(corpus);
    const QStringList files = dir.entryList({QStringLiteral("msg_*.txt")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty())
        << "The Python e-mail corpus is missing at " << corpus.toStdString()
        << "; install Debian's Python test suite package (scripts/install-deps.sh).";

    // With -c, the argument after the script text becomes sys.argv[1], the folder the script
    // globs.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kSubjectsScript), dir.absolutePath()});
    ASSERT_TRUE(python.waitForFinished(60000)) << "python3 did not run";
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject expected = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // Equal counts guard against the glob and Qt's name filter seeing different sets of files.
    ASSERT_EQ(expected.size(), files.size());

    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        MailMessage m;
        // The load result is not checked: the test asks only that loading and the calls below
        // return without a crash.
        m.loadFromFile(dir.filePath(name));
        const QString subject = m.subjectText();
        // Touch everything a rendering asks for: none of it may crash.
        (void)m.senderText();
        (void)m.readerDate();
        (void)m.plainTextBody();
        (void)m.hasHTMLPart();
        (void)m.charsetName();
        for (int i = 0; i < m.attachmentCount(); ++i) {
            (void)m.attachmentFileName(i);
            (void)m.attachmentSize(i);
        }
        const QJsonValue want = expected.value(name);
        // A null value, which is Python's None, and a name missing from the object both give an
        // empty string.
        const QString wanted = want.isNull() ? QString() : want.toString();
        EXPECT_EQ(normalised(subject).toStdString(), normalised(wanted).toStdString());
    }
}
