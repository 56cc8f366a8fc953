// Settings that Quillmoor cannot use as they stand: values of the wrong type are left out after a
// copy of the file is kept aside and named, and a relative destination is no destination.

#include "AppTestSupport.h"

#include "PropertyList.h"
#include "StandardErrorCapture.h"

using namespace apptest;

namespace {

class SettingsFaults : public EngineTest
{
protected:
    QString settingsFile() const { return settings().filePath(); }
    QStringList keptAside() const
    {
        const QFileInfo file(settingsFile());
        return QDir(file.path()).entryList({file.fileName() + ".damaged-*"}, QDir::Files);
    }
};

TEST_F(SettingsFaults, ValuesOfTheWrongTypeAreLeftOutAndTheFileAsItWasIsKeptAside)
{
    const QVariantMap written{
        {"foldersToScan", "~/Mail/Work.mbox"},              // a text, not a list of texts
        {"foldersToExclude", QVariantList{"~/Junk", 3}},    // a list holding a number
        {"destination", qint64(5)},                         // a number, not a path
        {"runAtStart", QVariantMap{{"on", true}}},          // a dictionary, not a truth value
        {"prevDestination", "~/Good"},
        {"MakeWindowsFriendlyFilenames", true},
        {"archiveAtScreenlock", "YES"},
        {"zoomState", 0.5},
    };
    const QByteArray bytes = platform::plistToBinary(written);
    ASSERT_TRUE(writeFile(settingsFile(), bytes));
    QuillmoorSettings::takeDamageNotices();
    testsupport::StandardErrorCapture standardError;

    QuillmoorSettings::checkSettingsFile();

    const QString errors = QString::fromUtf8(standardError.text());
    const QStringList kept = keptAside();
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = QFileInfo(settingsFile()).path() + "/" + kept.first();
    EXPECT_EQ(readFile(keptPath), bytes);
    const QString reason = "values of the wrong type for foldersToScan, foldersToExclude, destination, runAtStart";
    EXPECT_TRUE(errors.contains(QString("The settings file %1 is damaged (%2); it is kept as %3\n").arg(settingsFile(), reason, keptPath)))
        << errors.toStdString();
    const QStringList notices = QuillmoorSettings::takeDamageNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains(keptPath));
    EXPECT_TRUE(QuillmoorSettings::takeDamageNotices().isEmpty()) << "each is told once";

    EXPECT_EQ(settings().dictionaryRepresentation(),
              (QVariantMap{{"prevDestination", "~/Good"}, {"MakeWindowsFriendlyFilenames", true}, {"archiveAtScreenlock", "YES"}, {"zoomState", 0.5}}));
    // Asked again, nothing more is wrong.
    QuillmoorSettings::checkSettingsFile();
    EXPECT_EQ(keptAside().size(), 1);
}

TEST_F(SettingsFaults, SettingsOfTheRightTypesAreLeftAlone)
{
    settings().setObject(QStringList{"~/Mail"}, "foldersToScan");
    settings().setObject("~/Archive", "destination");
    settings().setObject(qint64(1), "runAtStart");
    QuillmoorSettings::checkSettingsFile();
    EXPECT_TRUE(keptAside().isEmpty());
    EXPECT_EQ(settings().dictionaryRepresentation().size(), 3);
}

TEST_F(SettingsFaults, ARelativeDestinationIsNoDestination)
{
    // It would name a folder below whatever the working folder happens to be.
    ASSERT_TRUE(QDir().mkpath(home() + "/relative/archive"));
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home()));
    settings().setObject("relative/archive", "destination");
    const QString root = QuillmoorSettings::destinationFolder();
    const bool exists = QuillmoorSettings::destinationExists();
    QDir::setCurrent(saved);
    EXPECT_TRUE(root.isNull()) << root.toStdString();
    EXPECT_FALSE(exists);

    settings().setObject("~/relative/archive", "destination");
    EXPECT_EQ(QuillmoorSettings::destinationFolder(), home() + "/relative/archive/WQ2");
    EXPECT_TRUE(QuillmoorSettings::destinationExists());
}

} // namespace
