/*
 * Provides the renderer tests' file and page helpers. Paths are built from the QUILLMOOR_FIXTURES
 * location set at build time, and files are written and read whole through QFile. printPage drives
 * a WebViewPrinter on the calling thread by turning the Qt event loop until its load flag is set
 * or 30 seconds pass, and then prints in either case.
 */
#include "RendererTestSupport.h"

#include "WebViewPrinter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace rendertest {

QString sourceResourceFolder()
{
    // cleanPath folds away the two .. steps, so messages show a plain path to renderer/resources,
    // two levels above the fixtures folder.
    return QDir::cleanPath(QStringLiteral(QUILLMOOR_FIXTURES) + QStringLiteral("/../../renderer/resources"));
}

QString fixture(const QString &name)
{
    return QStringLiteral(QUILLMOOR_FIXTURES) + QLatin1Char('/') + name;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An ASSERT inside a void helper returns from this helper only. The calling test records the
    // failure but keeps running.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool printPage(RenderedMessage &message, const QUrl &url)
{
    WebViewPrinter printer(message);
    printer.startLoadingURL(url);
    QElapsedTimer t;
    t.start();
    while (!printer.loadingDone.load() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const bool loaded = printer.loadingDone.load();
    // The page is printed even after a timeout. The caller learns of the timeout only through the
    // returned flag.
    printer.turnWebViewToPDF();
    return loaded;
}

} // namespace rendertest
