#include "ActionGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

ActionGate::ActionGate(QObject *parent)
    : QObject(parent)
{
}

void ActionGate::ask(IfShut ifShut, std::function<void()> action)
{
    QMetaObject::invokeMethod(this, [this, ifShut, action = std::move(action)] { carryOut(ifShut, action); },
                              Qt::QueuedConnection);
}

void ActionGate::carryOut(IfShut ifShut, const std::function<void()> &action)
{
    if (!m_shut) {
        action();
        return;
    }
    if (ifShut == IfShut::Keep && !m_forGood)
        m_kept.push_back(action);
}

void ActionGate::shut()
{
    if (m_shut)
        return;
    m_shut = true;
    QCoreApplication::instance()->installEventFilter(this);
}

void ActionGate::shutWhile(const std::function<void()> &wait)
{
    // Only the wait that shut the gate opens it: a wait run while it is shut (at the end of the
    // process) leaves it shut.
    const bool opens = !m_shut;
    shut();
    wait();
    if (!opens || m_forGood)
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    m_shut = false;
    // Asked again in order: a kept request that waits in its turn keeps those after it.
    std::deque<std::function<void()>> kept;
    kept.swap(m_kept);
    for (std::function<void()> &action : kept)
        ask(IfShut::Keep, std::move(action));
}

void ActionGate::shutForGood()
{
    m_forGood = true;
    m_kept.clear();
    shut();
}

void ActionGate::keepWorking(QWidget *window)
{
    m_working.removeAll(nullptr);
    m_working.append(window);
}

bool ActionGate::keepsWorking(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        for (const QPointer<QWidget> &working : m_working)
            if (working == w)
                return true;
    return false;
}

bool ActionGate::eventFilter(QObject *watched, QEvent *event)
{
    // Input that would begin something; what ends it (releases) still comes, so that nothing
    // stays pressed.
    bool refused = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        refused = true;
        break;
    default:
        return false;
    }
    const auto *widget = qobject_cast<const QWidget *>(watched);
    if (!widget || keepsWorking(widget))
        return false;
    if (refused)
        event->ignore();
    return true;
}
