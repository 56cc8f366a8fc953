#pragma once
// Shared helpers of the renderer tests.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <ostream>

struct RenderedMessage;

// Texts show as text in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace rendertest {

// The renderer's own resources in the source tree (templates and style sheet).
QString sourceResourceFolder();

// A fixture file under tests/fixtures.
QString fixture(const QString &name);

// Writes bytes to a file (creating its folder); fails the test when that is impossible.
void writeFile(const QString &path, const QByteArray &bytes);

// The bytes of a file; empty when it cannot be read.
QByteArray readFile(const QString &path);

// Prints the page at url into the message's PDF from the main thread, the way a rendering
// does: load, wait for the load (up to 30 s, turning the event loop), print. True when the load
// finished in time.
bool printPage(RenderedMessage &message, const QUrl &url);

} // namespace rendertest
