#pragma once
// Small helpers of the tests: writing and reading files, a one-page PDF drawn by Qt, one that
// takes long to draw, a process number that is free, and running a command-line tool.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Writes the bytes to the path, making its folders; false when it could not.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// The file's bytes, or none when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's lines in UTF-8, without the empty one after the last line break.
inline QStringList readLines(const QString &path)
{
    QStringList lines = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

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

// Writes a one-page PDF of a few kilobytes whose page takes a decoder long to draw: a form of
// `squares` tiny squares, drawn `times` times by a second form, which the page draws `again`
// times (squares x times x again squares in all; a million take some 0.7 s). False when it could
// not be written.
inline bool writeSlowPdf(const QString &path, int squares, int times, int again)
{
    const QByteArray square = QByteArray("0 0 1 1 re f\n").repeated(squares);
    const QByteArray form = QByteArray("/F1 Do\n").repeated(times);
    const QByteArray page = QByteArray("/F2 Do\n").repeated(again);
    const auto stream = [](const QByteArray &dictionary, const QByteArray &content) {
        return "<< " + dictionary + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    };
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F2 6 0 R >> >> /Contents 4 0 R >>",
        stream("", page), stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", square),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /F1 5 0 R >> >>", form)};
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return writeFile(path, pdf);
}

// The number of a process that has ended and been reaped: no process runs under it now (as
// for a process that was killed).
inline qint64 endedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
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
