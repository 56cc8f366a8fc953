#pragma once
// The path bar of a search window: one button per folder of the shown path, from "/" down, like
// a file manager's breadcrumb. A click on a button reports that button's folder.

#include <QString>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QPushButton;

namespace quillmoor {

class PathBar : public QWidget
{
    Q_OBJECT
public:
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

signals:
    // A button was clicked: clickedPath() holds its folder.
    void clicked();

private:
    void rebuild();

    QUrl m_url;
    QString m_clicked;
    QHBoxLayout *m_layout;
    QList<QPushButton *> m_buttons;
};

} // namespace quillmoor
