#include "CommandLine.h"

#ifndef QUILLMOOR_VERSION
#define QUILLMOOR_VERSION "0"
#endif

namespace {

// Qt's own options, which the application object takes out of the arguments (those of the X
// platform only when it runs on it), each with one dash or two: those whose value is the next
// argument, those that stand alone, and those that carry their value after "=".
const char *const kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowtitle", "qwindowicon",
    "session", "style", "stylesheet", "display", "geometry", "title", "icon", "name", "visual",
};
const char *const kQtOptionsAlone[] = {"reverse", "testability", "widgetcount", "nograb", "dograb"};
const char *const kQtOptionsJoined[] = {"style=", "stylesheet=", "qmljsdebugger="};

// How many arguments, from the one at i on, are one of Qt's options: 0 when it is none, 2 for an
// option followed by its value.
qsizetype qtOptionLength(const QStringList &arguments, qsizetype i)
{
    const QString &argument = arguments.at(i);
    const QStringView name = QStringView(argument).mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    for (const char *option : kQtOptionsWithValue)
        if (name == QLatin1String(option))
            return i + 1 < arguments.size() ? 2 : 1;
    for (const char *option : kQtOptionsAlone)
        if (name == QLatin1String(option))
            return 1;
    for (const char *option : kQtOptionsJoined)
        if (name.startsWith(QLatin1String(option)))
            return 1;
    return 0;
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    bool options = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        // "-" alone names an item, as with most programs.
        if (options && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            // Qt's own options are the application object's to take.
            if (const qsizetype length = qtOptionLength(arguments, i); length > 0) {
                i += length - 1;
                continue;
            }
            CommandLine answer;
            if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
                answer.action = Action::Help;
            } else if (argument == QLatin1String("--version")) {
                answer.action = Action::Version;
            } else {
                answer.action = Action::Refused;
                answer.refusedOption = argument;
            }
            return answer;
        }
        line.items.append(argument);
    }
    return line;
}

QString CommandLine::usage()
{
    return QStringLiteral("Usage: quillmoor [--help] [--version] [--] [FILE|FOLDER...]");
}

QString CommandLine::helpText()
{
    return usage() + QStringLiteral("\n\n"
        "Archives mail as searchable PDFs, one per message, with the attachments beside them.\n"
        "\n"
        "  FILE      .eml, .emlx or mbox files: their PDFs go into a folder you pick\n"
        "  FOLDER    a folder joins the folders to archive and is archived into the archive\n"
        "\n"
        "  -h, --help   show this text and end\n"
        "  --version    show the version and end\n"
        "  --           what follows are files and folders, even when it begins with \"-\"\n"
        "\n"
        "When Quillmoor is running already, the files and folders go to it.\n");
}

QString CommandLine::versionText()
{
    return QStringLiteral("quillmoor " QUILLMOOR_VERSION "\n");
}

QString CommandLine::refusalText() const
{
    return QStringLiteral("quillmoor: unknown option '%1'\n").arg(refusedOption) + usage() + QLatin1Char('\n');
}
