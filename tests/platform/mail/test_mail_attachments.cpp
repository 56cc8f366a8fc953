// Attachments of the message reader: what counts, their names, sizes and headers, and how they
// are saved, also when the message is hostile.
#include "MailMessage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Path of a stored message in the reader fixtures. QUILLMOOR_FIXTURES is a string-literal macro
// joined to "/reader/" at compile time.
QString fixture(const char *name)
{
    return QStringLiteral(QUILLMOOR_FIXTURES "/reader/") + QString::fromUtf8(name);
}

// A file that cannot be opened gives the marker "<unreadable>", so a comparison fails with a
// visible value instead of matching an empty file.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Every entry is listed, hidden and system ones included, and sorted by name, so that leftover
// files or links show up and list comparisons do not depend on directory order.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

TEST(MailAttachments, DecodedFromTheirTransferCodings)
{
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("encodings.eml")));
    ASSERT_EQ(m.attachmentCount(), 3);
    // Base64 without its padding keeps its last bytes.
    EXPECT_EQ(m.attachmentFileName(0), QStringLiteral("nopad.bin"));
    // The unpadded base64 part decodes to all 7 bytes of "hello!!".
    EXPECT_EQ(m.attachmentSize(0), 7);
    EXPECT_EQ(m.attachmentFileName(1), QStringLiteral("uu.txt"));
    EXPECT_EQ(m.attachmentSize(1), 12);
    // An index past the count gives size 0 and no name, not an error.
    EXPECT_EQ(m.attachmentSize(3), 0);
    EXPECT_EQ(m.attachmentFileName(3), std::nullopt);

    QTemporaryDir dir;
    // saveAttachments writes into an existing folder and returns true here, with every part saved.
    ASSERT_TRUE(m.saveAttachments(dir.path()));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("nopad.bin"))), QByteArray("hello!!"));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("uu.txt"))), QByteArray("cat dog bird"));
    // A text attachment keeps its own character set.
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("qp.txt"))), QByteArray("caf\xe9 = ok"));
}

TEST(MailAttachments, WhatCountsAsAnAttachment)
{
    struct Case
    {
        const char *file;
        QStringList names;
    };
    const Case cases[] = {
        {"headers.eml", {}},
        {"mixed.eml", {QStringLiteral("dot.gif")}},
        // Pictures the HTML shows are not attachments; the one it never refers to is.
        {"related.eml", {QStringLiteral("attachedFile.png")}},
        // The delivery status and the returned message.
        {"report.eml", {QStringLiteral("attachedFile.dat"), QStringLiteral("attachedFile.eml")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        MailMessage m;
        ASSERT_TRUE(m.loadFromFile(fixture(c.file)));
        QStringList names;
        for (int i = 0; i < m.attachmentCount(); ++i)
            names << m.attachmentFileName(i).value_or(QStringLiteral("<none>"));
        EXPECT_EQ(names, c.names);
    }
}

// attachmentHeader matches header names regardless of case. It returns nullopt for an absent
// header and for an index past the count.
TEST(MailAttachments, HeaderOfAnAttachmentPart)
{
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("partial.emlx")));
    ASSERT_EQ(m.attachmentCount(), 1);
    EXPECT_EQ(m.attachmentHeader(0, QStringLiteral("x-apple-content-length")), QStringLiteral("123456"));
    EXPECT_EQ(m.attachmentHeader(0, QStringLiteral("X-Absent")), std::nullopt);
    EXPECT_EQ(m.attachmentHeader(1, QStringLiteral("Content-Type")), std::nullopt);
    // A partial message's attachment has an empty body, saved as an empty file.
    QTemporaryDir dir;
    ASSERT_TRUE(m.saveAttachments(dir.path()));
    // The partial message's attachment has no body, so it is saved as a file of size 0.
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("report.pdf"))).size(), 0);
}

// Before saving, attachmentFileName gives the decoded name from the message unchanged, including
// "../" parts, characters such as | < > * ?, and a full address given as a content location.
TEST(MailAttachments, NamesBeforeSavingAreTheMessagesOwn)
{
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("names.eml")));
    ASSERT_EQ(m.attachmentCount(), 17);
    EXPECT_EQ(m.attachmentFileName(0), QStringLiteral("../../evil.txt"));
    EXPECT_EQ(m.attachmentFileName(3), QStringLiteral("a|b<c>*?.txt"));
    EXPECT_EQ(m.attachmentFileName(8), QStringLiteral("école.txt"));
    // ISO-2022-JP in an encoded word becomes Unicode text.
    EXPECT_EQ(m.attachmentFileName(9), QStringLiteral("日本語.txt"));
    EXPECT_EQ(m.attachmentFileName(10), QStringLiteral("attachedFile.png"));
    // A content location that holds a ".".
    EXPECT_EQ(m.attachmentFileName(11), QStringLiteral("http://example.com/pics/photo.jpg"));
}

// After a save, attachmentFileName gives the name actually used on disk. Each of the 17 must match
// its pattern and exist in the folder, whose own name holds a blank and parentheses.
TEST(MailAttachments, SavedNamesStayInsideTheFolder)
{
    QTemporaryDir outer;
    const QString folder = outer.filePath(QStringLiteral("Lunch (attachments)"));
    ASSERT_TRUE(QDir().mkpath(folder));
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("names.eml")));
    m.saveAttachments(folder);

    // A part with no usable name is saved as "attachment_" with four random capitals or digits.
    const QString random = QStringLiteral("[A-Z0-9]{4}");
    const QString expected[] = {
        QStringLiteral("evil\\.txt"),
        QStringLiteral("passwd"),
        QStringLiteral("attachedFile\\.png"),
        QStringLiteral("a_bc\\.txt"),
        QStringLiteral("C:report:v2\\.txt"),      // a drive letter keeps its colons
        QStringLiteral("file\\.txt"),
        QStringLiteral("real\\.pdf"),             // the Content-Type name instead of the address
        QStringLiteral("ctlname\\.txt"),          // control characters removed
        QStringLiteral("école\\.txt"),
        QStringLiteral("日本語\\.txt"),
        QStringLiteral("attachedFile\\.png"),
        QStringLiteral("attachment_") + random + QStringLiteral("\\.dat"),
        QStringLiteral("same\\.txt"),
        QStringLiteral("same\\.txt"),
        QStringLiteral("attachment_") + random + QStringLiteral("\\.dat"),
        QStringLiteral("attachedFile\\.[a-z]+"),
        QStringLiteral("a:b\\.txt"),
    };
    // Names are compared in order, so each expected pattern pairs by index with a part of
    // names.eml.
    for (int i = 0; i < 17; ++i) {
        const QString name = m.attachmentFileName(i).value_or(QString());
        EXPECT_TRUE(QRegularExpression(QLatin1Char('^') + expected[i] + QLatin1Char('$')).match(name).hasMatch())
            << i << ": " << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(name))) << name.toStdString();
    }
    // Nothing outside the folder, and replacing on: the later of two same names wins.
    EXPECT_EQ(entries(outer.path()), QStringList{QStringLiteral("Lunch (attachments)")});
    // Two parts named same.txt write the same file. With replacing on, the bytes of the later one
    // remain.
    EXPECT_EQ(contents(QDir(folder).filePath(QStringLiteral("same.txt"))), QByteArray("second"));
    // No entry whose name contains ".qm-save" is left in the folder once saving returns.
    EXPECT_FALSE(entries(folder).join(QLatin1Char('|')).contains(QLatin1String(".qm-save")));
}

// With replacing off, a name already taken gets "_" and four random characters before its
// extension, and the old file keeps its bytes.
TEST(MailAttachments, WithoutReplacingTakenNamesGetARandomPart)
{
    QTemporaryDir dir;
    QFile taken(dir.filePath(QStringLiteral("nopad.bin")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("old");
    taken.close();

    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("encodings.eml")));
    m.setReplaceExisting(false);
    ASSERT_TRUE(m.saveAttachments(dir.path()));
    const QString name = m.attachmentFileName(0).value_or(QString());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^nopad_[A-Z0-9]{4}\\.bin$")).match(name).hasMatch())
        << name.toStdString();
    EXPECT_EQ(contents(dir.filePath(name)), QByteArray("hello!!"));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("nopad.bin"))), QByteArray("old"));
    EXPECT_EQ(m.attachmentFileName(1), QStringLiteral("uu.txt"));

    // Saving again into the same folder (a rerun): every name is taken now, by a file that
    // holds the same bytes, and that file is used: no copy is made.
    const QStringList before = entries(dir.path());
    ASSERT_TRUE(m.saveAttachments(dir.path()));
    EXPECT_EQ(m.attachmentFileName(1), QStringLiteral("uu.txt"));
    EXPECT_EQ(m.attachmentFileName(0), name);
    EXPECT_EQ(entries(dir.path()), before);

    // A taken name whose file holds other bytes still gets a random part.
    QFile changed(dir.filePath(QStringLiteral("uu.txt")));
    ASSERT_TRUE(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    changed.write("edited by the user");
    changed.close();
    ASSERT_TRUE(m.saveAttachments(dir.path()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^uu_[A-Z0-9]{4}\\.txt$"))
                    .match(m.attachmentFileName(1).value_or(QString()))
                    .hasMatch());
    EXPECT_EQ(entries(dir.path()).size(), before.size() + 1);

    // A new load switches replacing on again.
    ASSERT_TRUE(m.loadFromFile(fixture("encodings.eml")));
    ASSERT_TRUE(m.saveAttachments(dir.path()));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("nopad.bin"))), QByteArray("hello!!"));
}

// A name with no "." of its own gets ".tmp" as the extension after its random part, as "passwd"
// shows.
TEST(MailAttachments, NamesWithoutExtensionOrEmptyGetOneForTheRandomPart)
{
    QTemporaryDir dir;
    QFile taken(dir.filePath(QStringLiteral("passwd")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("a file of the user's");
    taken.close();
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("names.eml")));
    m.setReplaceExisting(false);
    m.saveAttachments(dir.path());
    // "passwd" has no "." of its own.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^passwd_[A-Z0-9]{4}\\.tmp$"))
                    .match(m.attachmentFileName(1).value_or(QString()))
                    .hasMatch())
        << m.attachmentFileName(1).value_or(QString()).toStdString();
}

// A link at a target name is replaced by a regular file, not written through, so the file it
// points to keeps its bytes. A folder at a target name is left in place and that part fails, which
// makes the save return false while the other parts are still written.
TEST(MailAttachments, ReplacingNeverFollowsALinkNorReplacesAFolder)
{
    QTemporaryDir outside, dir;
    const QString target = outside.filePath(QStringLiteral("victim"));
    QFile v(target);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("precious");
    v.close();
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("nopad.bin"))).constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("uu.txt")));

    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("encodings.eml")));
    EXPECT_FALSE(m.saveAttachments(dir.path())); // uu.txt could not be saved
    EXPECT_EQ(contents(target), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("nopad.bin"))).isSymLink());
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("nopad.bin"))), QByteArray("hello!!"));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("uu.txt"))).isDir());
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("qp.txt"))), QByteArray("caf\xe9 = ok"));

    // Without replacing, a link's name counts as taken.
    m.setReplaceExisting(false);
    QFile::remove(dir.filePath(QStringLiteral("nopad.bin")));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("nopad.bin"))).constData()), 0);
    m.saveAttachments(dir.path());
    EXPECT_EQ(contents(target), QByteArray("precious"));
    EXPECT_NE(m.attachmentFileName(0), QStringLiteral("nopad.bin"));
}

// A folder that does not exist is not created: the save fails, nothing appears on disk, and the
// names stay as decoded.
TEST(MailAttachments, MissingFolderSavesNothing)
{
    QTemporaryDir dir;
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(fixture("encodings.eml")));
    EXPECT_FALSE(m.saveAttachments(dir.filePath(QStringLiteral("absent"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("absent"))));
    EXPECT_EQ(m.attachmentFileName(0), QStringLiteral("nopad.bin"));
}

// 50001 parts exceed a limit of 50000. The message still loads and counts every part, but the save
// refuses them all and leaves the folder empty.
TEST(MailAttachments, MoreThanFiftyThousandAttachmentsSaveNone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.eml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("From: a@example.com\nSubject: many\nContent-Type: multipart/mixed; boundary=\"z\"\n\n");
    for (int i = 0; i < 50001; ++i)
        f.write("--z\nContent-Type: application/octet-stream\n\nx\n");
    f.write("--z--\n");
    f.close();

    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    MailMessage m;
    ASSERT_TRUE(m.loadFromFile(path));
    EXPECT_GT(m.attachmentCount(), 50000);
    EXPECT_FALSE(m.saveAttachments(out));
    EXPECT_TRUE(entries(out).isEmpty());
}
