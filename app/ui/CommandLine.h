#pragma once
// What `quillmoor` makes of its arguments, read before the application object (and with it the
// display) is set up. Options come first: --help (-h) and --version print their text and end the
// program; Qt's own options (-platform NAME, -style NAME, -reverse, ...) are left to the
// application object; any other argument that begins with "-" is refused; "--" ends the options.
// Every other argument, and every argument after "--", is an item to open.

#include <QString>
#include <QStringList>

struct CommandLine
{
    enum class Action {
        Run,     // open `items` (possibly none)
        Help,    // print helpText() and end with status 0
        Version, // print versionText() and end with status 0
        Refused, // print the refusal and usage() on standard error and end with kRefusedStatus
    };

    // The status of a refused command line.
    static constexpr int kRefusedStatus = 2;

    Action action = Action::Run;
    // The items to open, as given (relative paths and file URLs included).
    QStringList items;
    // The option that was refused.
    QString refusedOption;

    // The arguments without the program name.
    static CommandLine parse(const QStringList &arguments);

    static QString usage();
    static QString helpText();
    static QString versionText();
    // "quillmoor: unknown option '<option>'" and the usage line.
    QString refusalText() const;
};
