// The desktop entry and icon that `cmake --install` puts in place.
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

namespace {
const QString kResources = QStringLiteral(QUILLMOOR_FIXTURES "/../../app/resources");

QMap<QString, QString> desktopEntry()
{
    QMap<QString, QString> keys;
    QFile f(kResources + QStringLiteral("/com.brindlewick.quillmoorpro.desktop"));
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    bool inEntry = false;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QStringLiteral("[Desktop Entry]");
        else if (inEntry && line.contains(QLatin1Char('=')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}
} // namespace

TEST(DesktopEntry, OpensMailFilesAndMboxWithQuillmoorButClaimsNoFolders)
{
    const QMap<QString, QString> entry = desktopEntry();
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_EQ(entry.value("Type"), QStringLiteral("Application"));
    EXPECT_EQ(entry.value("Exec"), QStringLiteral("quillmoor %F"));
    EXPECT_EQ(entry.value("Name"), QStringLiteral("Quillmoor"));
    const QStringList types = entry.value("MimeType").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    EXPECT_EQ(types, (QStringList{"message/rfc822", "application/mbox"}));
    // Claiming folders would make Quillmoor the program that opens any folder, for the desktop
    // and for every program that asks it to show one.
    EXPECT_FALSE(types.contains(QLatin1String("inode/directory")));
    EXPECT_EQ(entry.value("Icon"), QStringLiteral("com.brindlewick.quillmoorpro"));
    EXPECT_TRUE(QFileInfo::exists(kResources + QStringLiteral("/com.brindlewick.quillmoorpro.svg")));
    EXPECT_TRUE(QFileInfo::exists(kResources + QStringLiteral("/user-guide.html")));
}
