#pragma once
// Small helpers of the tests: a one-page PDF drawn by Qt, and running a command-line tool.

#include <QByteArray>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// Writes a one-page PDF with a line of text to the path; its information dictionary holds the
// title and the creator Qt gives it.
inline bool writeTestPdf(const QString &path, const QString &title = QStringLiteral("Original"))
{
    QPdfWriter writer(path);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("test writer"));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.drawText(100, 100, QStringLiteral("Hello"));
    return painter.end();
}

struct ToolResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program with its arguments and returns its exit code and output.
inline ToolResult runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace testsupport
