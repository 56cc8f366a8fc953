// Writes the text-based fallback PDF of one message file, as Quillmoor does when the renderer
// fails on the message by itself, for the tests and benchmarks that watch it in a process of its
// own. Usage: fallback_writer <message file> <destination>
// Prints "<Written|NotMade|Failed>\t<pdf>\t<reason>" and exits with 0 (1 on bad arguments).

#include "TextFallbackPdf.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 1;
    const FallbackOutcome outcome =
        TextFallbackPdf().writeEMLX(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), {});
    static const char *const kinds[] = {"Written", "NotMade", "Failed"};
    std::printf("%s\t%s\t%s\n", kinds[int(outcome.kind)], outcome.pdf.toUtf8().constData(),
                outcome.reason.toUtf8().constData());
    return 0;
}
