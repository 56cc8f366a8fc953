#pragma once
// One job of the renderer: the batch of messages one vantorel process renders, with where and
// how. Quillmoor builds it and hands it over as the job dictionary (toDictionary); vantorel reads
// it once at launch from that dictionary (and its own settings) and hands it to every operation
// as it is.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

struct RenderJob
{
    // The message files to render, in the order given (entries that are not texts are left out).
    QStringList emlFiles;
    // Entries of "emlFiles" and "mboxFiles" as given, texts or not: they set the time budget.
    qsizetype emlEntryCount = 0;
    qsizetype mboxEntryCount = 0;
    // The last entry of "emlFiles" as text, for the out-of-time line.
    QString lastEmlEntry;
    // The mbox files of a job for opened files (the texts of "mboxFiles"); none: no such entry.
    std::optional<QStringList> mboxFiles;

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

    // The running program's own settings that add to a job's options.
    struct ProgramSettings
    {
        bool makeWindowsFriendlyFilenames = false;  // "MakeWindowsFriendlyFilenames" true
        bool dontAddTinyHeaders = false;            // "DontAddTinyHeaders" stored, any value
    };

    // The job of a job dictionary, with the program's settings (none: all off).
    static RenderJob fromDictionary(const QVariantMap &job);
    static RenderJob fromDictionary(const QVariantMap &job, const ProgramSettings &settings);
    // The job dictionary: "emlFiles", "mboxFiles" when the job has them, "foldersToExclude" when
    // any folder is excluded, "destinationFolder", the three placement booleans, and
    // "MakeWindowsFriendlyFilenames" and "DontAddTinyHeaders" only when true.
    QVariantMap toDictionary() const;
    // A copy of the job holding these message files.
    RenderJob withEmlFiles(const QStringList &files) const;
    // The truth value of a job entry: a boolean, a number other than 0, or a text that reads as
    // true (leading blanks, an optional sign and zeros skipped, then Y, y, T, t or a digit 1-9).
    // whenMissing for an absent entry.
    static bool jobBool(const QVariant &value, bool whenMissing);
    // 20 s plus 30 s per entry of emlFiles plus 100000 s per entry of mboxFiles.
    double timeBudget() const;
};
