/*
 * Watches a window through an event filter owned by the window. After each Show or Resize event it
 * shrinks the window to its screen's available area, less the frame, and slides it back inside
 * that area.
 */
#include "ScreenFit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace quillmoor::ScreenFit {
namespace {

class Keeper : public QObject
{
public:
    explicit Keeper(QWidget *window) : QObject(window), m_window(window) { window->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // m_fitting stops fit from running again from a Resize event that its own resize may send
        // while it runs.
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Resize) && !m_fitting) {
            m_fitting = true;
            fit();
            m_fitting = false;
        }
        return false;
    }

private:
    void fit()
    {
        const QScreen *screen = m_window->screen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        // The frame the window manager adds (none known before the first show).
        const QSize frame = m_window->frameGeometry().size() - m_window->size();
        // For an area of 1920x1080 and a frame of 0x30, room is 1920x1050, and a 2000x900 window
        // becomes 1920x900.
        const QSize room = (area.size() - frame).expandedTo(m_window->minimumSize());
        if (m_window->width() > room.width() || m_window->height() > room.height())
            m_window->resize(m_window->size().boundedTo(room));
        const QRect now = m_window->frameGeometry();
        if (!area.contains(now)) {
            QPoint to = now.topLeft();
            // QRect::right() is left + width - 1, hence the + 1. qMax keeps the upper bound at
            // least the lower one, so a frame wider than the area lands at the area's left edge.
            to.setX(qBound(area.left(), to.x(), qMax(area.left(), area.right() - now.width() + 1)));
            to.setY(qBound(area.top(), to.y(), qMax(area.top(), area.bottom() - now.height() + 1)));
            if (to != now.topLeft())
                m_window->move(to);
        }
    }

    QWidget *m_window;
    bool m_fitting = false;
};

} // namespace

void keepOnScreen(QWidget *window)
{
    new Keeper(window);
}

} // namespace quillmoor::ScreenFit
