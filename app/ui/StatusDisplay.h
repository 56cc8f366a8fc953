#pragma once
// What the main window shows of the runs: the status line, fed one text per tick from a queue of
// texts; the progress bar with its count; and the start/stop button with its menu item, whose
// titles tell whether the run queue is busy.

#include "RunProgress.h"
#include "StatusQueue.h"

#include <QString>

class MainWindow;

class StatusDisplay
{
public:
    explicit StatusDisplay(MainWindow *window) : m_window(window) {}

    // Queues a text for the status line.
    void queue(const QString &text) { m_texts.append(text); }
    // One tick of the status line: shows the oldest of the newest texts queued, if any.
    void tick();
    // Shows a text on the status line at once and paints it now, before the main thread goes
    // into a wait ("Stopping..."); the queue is left as it is.
    void showAtOnce(const QString &text);
    // Empties the queue.
    void clear() { m_texts = StatusQueue(); }
    const QStringList &queued() const { return m_texts.texts(); }

    // The bar and its count: "total: N" while a run goes, full and "Done: N emails" at its end.
    void showProgress(const RunProgress &amounts);

    // The button reads "Stop" and the menu item "Stop Archiving" while the run queue is busy,
    // else "Start" and "Start Archiving"; nothing changes when they already do.
    void showRunQueueBusy(bool busy);
    // Whether the button reads "Stop".
    bool showsStop() const;

private:
    MainWindow *m_window;
    StatusQueue m_texts;
};
