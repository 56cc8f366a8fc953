#pragma once
// The message files below a source folder: entries whose extension is exactly "eml" or "emlx",
// met depth first in the order of their names' bytes, symbolic links not followed. The count
// sees hidden entries too; the walk leaves out hidden entries and everything in hidden folders.

#include <QString>

#include <functional>
#include <optional>
#include <string>

class MessageWalk
{
public:
    MessageWalk() = delete;

    // Whether a file name's extension (what follows its last dot, a leading dot starting none)
    // is exactly "eml" or "emlx".
    static bool hasMessageExtension(const std::string &name);

    // Calls found() for every message entry below folder ("~" expanded), file or not, while
    // goOn() holds. False when goOn() stopped it.
    static bool count(const QString &folder, const std::function<bool()> &goOn, const std::function<void()> &found);

    // Calls message(path, isRegularFile) for every message entry below folder ("~" expanded),
    // hidden ones left out, while goOn() holds (asked before every entry); message returns false
    // to stop. False when the walk was stopped.
    static bool walk(const QString &folder, const std::function<bool()> &goOn,
                     const std::function<bool(const std::string &path, bool isRegularFile)> &message);

    // The text of a byte path when it is valid UTF-8; none otherwise.
    static std::optional<QString> utf8Path(const std::string &bytes);
    // A byte path as text with every byte that is not printable ASCII written as \xHH.
    static QString escapedPath(const std::string &bytes);
};
