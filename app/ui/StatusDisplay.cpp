/*
 * Drives the status line, progress bar and start/stop controls through widgets held by the main
 * window. The status line normally changes only on tick, one queued text at a time, while
 * showAtOnce sets it directly. The button's own text records the busy state, which showsStop reads
 * back.
 */
#include "StatusDisplay.h"

#include "MainWindow.h"
#include "ScaledProgressBar.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

namespace {
const QString kStop = QStringLiteral("Stop");
const QString kStart = QStringLiteral("Start");
}

void StatusDisplay::tick()
{
    if (const std::optional<QString> text = m_texts.takeForTick()) {
        QLabel *line = m_window->latestProgressMessage;
        line->setText(*text);
        line->setAccessibleName(*text);
    }
}

void StatusDisplay::showAtOnce(const QString &text)
{
    QLabel *line = m_window->latestProgressMessage;
    line->setText(text);
    line->setAccessibleName(text);
    // repaint paints synchronously, unlike a scheduled update, so the text is on screen even if
    // the main thread blocks right after.
    line->repaint();
}

void StatusDisplay::showProgress(const RunProgress &amounts)
{
    ScaledProgressBar *bar = m_window->progress;
    QString label;
    if (amounts.done) {
        bar->setDoubleMaximum(1.0);
        bar->setDoubleValue(1.0);
        label = QStringLiteral("Done: %1 emails").arg(amounts.numberScanned);
    } else {
        // 10 % above the counted messages: the bar fills only with the final report.
        bar->setDoubleMaximum(double(amounts.numberToDo) * 1.1);
        // With 200 messages counted, the maximum is 220.0, so all 200 scanned fill 200/220 of the
        // bar until the done report sets it to 1.0 of 1.0.
        bar->setDoubleValue(double(amounts.numberScanned));
        label = QStringLiteral("total: %1").arg(amounts.numberToDo);
    }
    m_window->progressLabel->setText(label);
    m_window->progressLabel->setAccessibleName(label);
}

void StatusDisplay::showRunQueueBusy(bool busy)
{
    QPushButton *button = m_window->startStopButton;
    const QString title = busy ? kStop : kStart;
    // When the button already shows the title, the button and the menu item are both left as they
    // are.
    if (button->text() == title)
        return;
    button->setText(title);
    button->setAccessibleName(title);
    QAction *item = m_window->ssMenu;
    item->setText(busy ? QStringLiteral("Stop Archiving") : QStringLiteral("Start Archiving"));
    item->setToolTip(item->text());
}

bool StatusDisplay::showsStop() const
{
    return m_window->startStopButton->text() == kStop;
}
