/*
 * Lays out by hand a row of flat buttons, one per folder from the root down to a local file URL's
 * folder, with a "…" tool button at the left. rebuild() makes new buttons and their whole texts
 * when the URL changes. placeButtons(), run after it and on each resize, keeps the innermost
 * buttons that fit, elides their texts and puts the rest in the "…" menu. Buttons and menu entries
 * both report by position through clickComponent.
 */
#include "PathBar.h"

#include "SearchFolders.h"

#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace quillmoor {

PathBar::PathBar(QWidget *parent) : QWidget(parent), m_more(new QToolButton(this))
{
    setAccessibleName(tr("Path"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_more->setText(QStringLiteral("\u2026"));
    m_more->setAccessibleName(tr("Enclosing folders"));
    m_more->setToolTip(tr("Enclosing folders"));
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setAutoRaise(true);
    m_more->setFocusPolicy(Qt::TabFocus);
    m_more->setMenu(new QMenu(m_more));
    m_more->hide();
}

QStringList PathBar::folders() const
{
    // A URL that is not a local file has no folders, so the bar shows no buttons.
    return m_url.isLocalFile() ? SearchFolders::parentsAndPath(m_url.toLocalFile()) : QStringList();
}

void PathBar::setURL(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    rebuild();
}

void PathBar::rebuild()
{
    for (QPushButton *button : std::as_const(m_buttons))
        delete button;
    m_buttons.clear();
    m_names.clear();
    const QStringList paths = folders();
    for (int i = 0; i < paths.size(); ++i) {
        const QString &folder = paths.at(i);
        // The name is the last path section, for example "photos" for "/data/photos"; "/" has no
        // last section and is kept whole.
        const QString name = folder == QLatin1String("/") ? QStringLiteral("/") : folder.section(QLatin1Char('/'), -1);
        auto *button = new QPushButton(this);
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 4px; }"));
        button->setAccessibleName(folder);
        button->setToolTip(folder);
        button->setFocusPolicy(Qt::TabFocus);
        if (i == 0)
            button->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
        // Every button after the first carries a "› " separator, and m_names keeps this whole text
        // because the shown one may be elided later.
        const QString text = i == 0 ? name : QStringLiteral("\u203A ") + name;
        button->setText(text);
        connect(button, &QPushButton::clicked, this, [this, i]() { clickComponent(i); });
        m_buttons.append(button);
        m_names.append(text);
    }
    updateGeometry();
    placeButtons();
}

int PathBar::buttonHeight() const
{
    int h = m_more->sizeHint().height();
    for (const QPushButton *button : m_buttons)
        h = qMax(h, button->sizeHint().height());
    return h;
}

int PathBar::naturalWidth(int position, bool capped) const
{
    const QPushButton *button = m_buttons.at(position);
    const QFontMetrics metrics = button->fontMetrics();
    // The padding is what the button adds around its current text, so even an elided text yields
    // the whole name's width: a hint of 100 with a text of 80 gives a padding of 20, and a name of
    // 150 then gives 170.
    const int padding = button->sizeHint().width() - metrics.horizontalAdvance(button->text());
    const int whole = padding + metrics.horizontalAdvance(m_names.at(position));
    return capped ? qMin(whole, kMaxButtonWidth) : whole;
}

void PathBar::setButtonWidth(int position, int width)
{
    QPushButton *button = m_buttons.at(position);
    const QFontMetrics metrics = button->fontMetrics();
    const int padding = button->sizeHint().width() - metrics.horizontalAdvance(button->text());
    const QString &name = m_names.at(position);
    // The elision width never drops below the width of "…", so even a very narrow button shows
    // something.
    const QString text = padding + metrics.horizontalAdvance(name) <= width
        ? name
        : metrics.elidedText(name, Qt::ElideMiddle, qMax(width - padding, metrics.horizontalAdvance(QStringLiteral("\u2026"))));
    if (button->text() != text)
        button->setText(text);
}

QSize PathBar::sizeHint() const
{
    int w = 0;
    // Only the last button, the shown folder, is left uncapped.
    for (int i = 0; i < m_buttons.size(); ++i)
        w += naturalWidth(i, i + 1 < m_buttons.size());
    return QSize(w, buttonHeight());
}

QSize PathBar::minimumSizeHint() const
{
    // The "…" button and the shown folder's own button, elided if need be.
    const int last = m_buttons.isEmpty() ? 0 : naturalWidth(int(m_buttons.size()) - 1, true);
    return QSize(m_more->sizeHint().width() + last, buttonHeight());
}

void PathBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void PathBar::placeButtons()
{
    const int h = height();
    const int available = width();
    int used = 0;
    int first = int(m_buttons.size());
    // From the shown folder towards the root, while the buttons fit (with room for "…" when not
    // all of them do).
    const int count = int(m_buttons.size());
    // Buttons are taken from the innermost outwards; the innermost is always taken, even when
    // wider than the bar, because the test below skips it while first equals the count.
    while (first > 0) {
        const int next = used + naturalWidth(first - 1, first < count);
        // Room for "…" is kept only while the root would still be left over, since taking the root
        // leaves no menu.
        const int reserve = first - 1 > 0 ? m_more->sizeHint().width() : 0;
        // With 300 points, a last button of 200, the one before it 150 and "…" 30, the second step
        // needs 350 + 30 and stops, leaving two folders in the menu.
        if (next + reserve > available && first < m_buttons.size())
            break;
        used = next;
        --first;
    }
    QMenu *menu = m_more->menu();
    menu->clear();
    int x = 0;
    if (first > 0) {
        const QStringList paths = folders();
        // The menu lists the hidden folders from the one nearest the shown buttons back to "/".
        for (int i = first - 1; i >= 0; --i) {
            QAction *folder = menu->addAction(paths.value(i));
            connect(folder, &QAction::triggered, this, [this, i]() { clickComponent(i); });
        }
        m_more->setGeometry(0, 0, m_more->sizeHint().width(), h);
        m_more->show();
        x = m_more->width();
    } else {
        m_more->hide();
    }
    for (int i = 0; i < count; ++i) {
        QPushButton *button = m_buttons.at(i);
        if (i < first) {
            button->hide();
            continue;
        }
        // A button gets its natural width but no more than what is left of the bar, down to 0, and
        // its text is elided to match.
        const int w = qMin(naturalWidth(i, i + 1 < count), qMax(0, available - x));
        setButtonWidth(i, w);
        button->setGeometry(x, 0, w, h);
        button->show();
        x += w;
    }
}

QStringList PathBar::shownFolders() const
{
    QStringList shown;
    const QStringList paths = folders();
    for (int i = 0; i < m_buttons.size(); ++i)
        if (!m_buttons.at(i)->isHidden())
            shown << paths.value(i);
    return shown;
}

void PathBar::clickComponent(int position)
{
    const QStringList paths = folders();
    // A position outside the folders stores an empty path, and clicked() is still emitted.
    m_clicked = position >= 0 && position < paths.size() ? paths.at(position) : QString();
    emit clicked();
}

} // namespace quillmoor
