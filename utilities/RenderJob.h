#pragma once
// One job of the renderer: what the caller asked for, read once at launch from the job
// dictionary (and the renderer's own settings) and handed to every operation as it is.

#include <QString>
#include <QStringList>
#include <QVariantMap>

struct RenderJob
{
    // The message files to render, in the order given (entries that are not texts are left out).
    QStringList emlFiles;
    // Entries of "emlFiles" and "mboxFiles" as given, texts or not: they set the time budget.
    qsizetype emlEntryCount = 0;
    qsizetype mboxEntryCount = 0;
    // The last entry of "emlFiles" as text, for the out-of-time line.
    QString lastEmlEntry;

    QStringList foldersToExclude;      // "~" already expanded by the caller
    QString destinationFolder;
    bool useDestinationAsIs = false;
    bool useDestinationAsIsYearMonth = false;
    bool skipDuplicates = true;
    // PDF names and mirrored folders Windows can hold: the job's entry or the renderer's
    // setting "MakeWindowsFriendlyFilenames" when true.
    bool makeWindowsFriendlyFilenames = false;
    // No tiny headers under the page: the job's entry when true, or a "DontAddTinyHeaders"
    // setting of the renderer with any value.
    bool dontAddTinyHeaders = false;

    // The job of a job dictionary, with the renderer's settings as they are now.
    static RenderJob fromDictionary(const QVariantMap &job);
    // The truth value of a job entry: a boolean, a number other than 0, or a text that reads as
    // true (leading blanks, an optional sign and zeros skipped, then Y, y, T, t or a digit 1-9).
    // whenMissing for an absent entry.
    static bool jobBool(const QVariant &value, bool whenMissing);
    // 20 s plus 30 s per entry of emlFiles plus 100000 s per entry of mboxFiles.
    double timeBudget() const;
};
