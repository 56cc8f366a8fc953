#pragma once
// The path bar of a search window: one button per folder of the shown path, from "/" down, like
// a file manager's breadcrumb. A click on a button reports that button's folder. When the bar is
// narrower than the path, the folders nearest the root give way to a "…" button whose menu
// offers them, so that a deep path never widens the window; a very long folder name is elided.

#include <QString>
#include <QUrl>
#include <QWidget>

class QPushButton;
class QToolButton;

namespace quillmoor {

class PathBar : public QWidget
{
    Q_OBJECT
public:
    // The widest an enclosing folder's button grows; a longer name is elided in its middle. The
    // shown folder's button takes the room there is.
    static constexpr int kMaxButtonWidth = 220;

    explicit PathBar(QWidget *parent = nullptr);

    // Shows the path of a file URL.
    void setURL(const QUrl &url);
    QUrl url() const { return m_url; }
    QString path() const { return m_url.toLocalFile(); }
    // The folders of the buttons, in order ("/" first).
    QStringList folders() const;
    // The folder of the last button clicked (the clicked component), or empty.
    QString clickedPath() const { return m_clicked; }
    // Acts as a click on the button of that position.
    void clickComponent(int position);
    // The folders whose buttons are shown now (the others are in the "…" menu).
    QStringList shownFolders() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A button was clicked: clickedPath() holds its folder.
    void clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    // Shows as many buttons as fit, the nearest to the shown folder first.
    void placeButtons();
    int buttonHeight() const;
    // The width of a button with its whole name; with `capped`, at most kMaxButtonWidth.
    int naturalWidth(int position, bool capped) const;
    // Gives a button its width, its name elided to fit.
    void setButtonWidth(int position, int width);

    QUrl m_url;
    QString m_clicked;
    QList<QPushButton *> m_buttons;
    QStringList m_names; // the buttons' whole texts
    QToolButton *m_more;
};

} // namespace quillmoor
