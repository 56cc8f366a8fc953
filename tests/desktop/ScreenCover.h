#pragma once
// How soon the windows of the X screen are drawn again once they are uncovered: a window of a
// colour that nothing else is drawn in covers the whole screen, and once the cover is all there
// is to see it is taken away. Where no window lies the X server draws its background at once;
// what is left of the cover after that is what the windows below have not drawn again yet.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace screencover {

// A colour that nothing of Quillmoor's windows is drawn in.
constexpr QRgb kCover = qRgb(255, 0, 255);

// The picture of the screen (or of a part of it) as the X server holds it.
inline QImage screenPicture(const QRect &part = QRect())
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap picture = part.isValid() ? screen->grabWindow(0, part.x(), part.y(), part.width(), part.height())
                                           : screen->grabWindow(0);
    return picture.toImage().convertToFormat(QImage::Format_RGB32);
}

// How many pixels of the picture have the colour.
inline qsizetype pixelsOf(const QImage &picture, QRgb colour)
{
    qsizetype n = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            n += (line[x] & 0xffffff) == (colour & 0xffffff) ? 1 : 0;
    }
    return n;
}

struct Uncovered
{
    bool covered = false;   // the cover was all there was to see
    qint64 drawnAfterMs = -1; // how long after it went nothing of it was left; -1: not within the bound
};

// Covers the screen (waiting up to coverMs for it), uncovers it, and waits up to drawnMs for the
// windows below to be drawn again: all of them, or those in the part of the screen given (looked
// at alone, it is seen sooner).
inline Uncovered uncoverScreen(int coverMs, int drawnMs, const QRect &part = QRect())
{
    Uncovered result;
    QWidget cover;
    cover.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    cover.setGeometry(QGuiApplication::primaryScreen()->geometry());
    cover.setAutoFillBackground(true);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, QColor(kCover));
    cover.setPalette(palette);
    cover.show();
    if (!QTest::qWaitForWindowExposed(&cover))
        return result;
    result.covered = QTest::qWaitFor([&] {
        const QImage picture = screenPicture();
        return pixelsOf(picture, kCover) == qsizetype(picture.width()) * picture.height();
    }, coverMs);
    if (!result.covered)
        return result;
    cover.hide();
    QElapsedTimer drawn;
    drawn.start();
    if (QTest::qWaitFor([&] { return pixelsOf(screenPicture(part), kCover) == 0; }, drawnMs))
        result.drawnAfterMs = drawn.elapsed();
    return result;
}

} // namespace screencover
