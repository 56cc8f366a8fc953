#include "CommandLine.h"

#ifndef QUILLMOOR_VERSION
#define QUILLMOOR_VERSION "0"
#endif

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    bool options = true;
    for (const QString &argument : arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        // "-" alone names an item, as with most programs.
        if (options && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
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
