#pragma once
// The one way in for what is asked of the application: the user's clicks, keys, drops and menu
// items (also those that assistive technology triggers, which reach the controls without any
// input event), and the requests from outside (the screen lock and the screen saver, files handed
// over by another start, a quit). Each is carried out from the event loop, after those asked
// before it, never inside the call that asked for it (an accessibility action is answered at
// once, whatever it starts).
//
// While the application waits for its runs to stop (shutWhile), the main thread goes on with its
// events, and the gate keeps them from starting, stopping or changing anything, and from waiting
// again: the user's input to the windows is swallowed and the user's actions are dropped, as a
// busy window drops them, while requests from outside are kept and carried out, in order, once
// the wait is over. Windows that only read (search windows) go on working meanwhile.

#include <QList>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

class QWidget;

class ActionGate : public QObject
{
    Q_OBJECT
public:
    // What becomes of an action asked for while the gate is shut.
    enum class IfShut {
        Drop, // the user's: dropped
        Keep, // a request from outside, or what is left to do of an earlier one: carried out after
    };

    explicit ActionGate(QObject *parent = nullptr);

    // Carries out `action` from the event loop.
    void ask(IfShut ifShut, std::function<void()> action);
    // Connects the signal to `action`, asked for through the gate whenever the signal comes.
    template<typename Sender, typename Signal>
    QMetaObject::Connection route(const Sender *sender, Signal signal, IfShut ifShut, std::function<void()> action)
    {
        return connect(sender, signal, this, [this, ifShut, action = std::move(action)] { ask(ifShut, action); });
    }

    // Runs `wait` with the gate shut, and carries out what was kept meanwhile once it has
    // returned (unless the gate is shut for good by then).
    void shutWhile(const std::function<void()> &wait);
    // Shuts the gate for good, as the process ends: what is kept or asked from now on is dropped.
    void shutForGood();
    bool isShut() const { return m_shut; }

    // A window whose input is never swallowed, nor that of the popups it opens.
    void keepWorking(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void carryOut(IfShut ifShut, const std::function<void()> &action);
    void shut();
    bool keepsWorking(const QWidget *widget) const;

    bool m_shut = false;
    bool m_forGood = false;
    std::deque<std::function<void()>> m_kept;
    QList<QPointer<QWidget>> m_working;
};
