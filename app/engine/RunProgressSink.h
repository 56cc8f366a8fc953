#pragma once
// What an archiving run tells the application while it works. The run calls these on the main
// thread (posted, never waited for); the application delegate implements them, tests give their
// own. One sink for the whole process, installed with RenderEmailFolders::setProgressSink.

#include <QString>
#include <QVariantMap>

class RunProgressSink
{
public:
    virtual ~RunProgressSink() = default;

    // A status text for the status line ("Starting email archive creation", "Archived %d emails
    // in: %@.", ...), or the command word "updateButtonStatus", on which the start/stop button is
    // refreshed instead of showing a text.
    virtual void progressFromEmailRendering(const QString &text) = 0;

    // A progress dictionary: "numberToDo" and "numberScanned" (integers) and, in a run's final
    // report only, "done" = true.
    virtual void progressAmountFromEmailRendering(const QVariantMap &amounts) = 0;
};
