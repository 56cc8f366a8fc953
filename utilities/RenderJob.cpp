/*
 * Converts between the job dictionary and RenderJob. fromDictionary reads list entries through
 * listEntry and stringsOf, keeping only text entries in the file lists while counting every entry,
 * and reads booleans through jobBool. toDictionary writes the fields back. withEmlFiles swaps the
 * message list and keeps its count and last entry in step with it.
 */
#include "RenderJob.h"

#include "PropertyValues.h"

namespace {

QVariantList listEntry(const QVariantMap &job, const QString &key)
{
    const QVariant v = job.value(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    if (v.typeId() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString &s : v.toStringList())
            list.append(s);
        return list;
    }
    // An absent key or any other type gives an empty list, so its count becomes 0.
    return {};
}

QStringList stringsOf(const QVariantList &list)
{
    QStringList strings;
    for (const QVariant &v : list)
        if (v.typeId() == QMetaType::QString)
            strings.append(v.toString());
    return strings;
}

} // namespace

bool RenderJob::jobBool(const QVariant &value, bool whenMissing)
{
    return value.isValid() ? truthValue(value) : whenMissing;
}

RenderJob RenderJob::fromDictionary(const QVariantMap &job)
{
    return fromDictionary(job, ProgramSettings());
}

RenderJob RenderJob::fromDictionary(const QVariantMap &job, const ProgramSettings &settings)
{
    RenderJob r;
    const QVariantList eml = listEntry(job, QStringLiteral("emlFiles"));
    r.emlFiles = stringsOf(eml);
    // The count is taken before stringsOf filters, so entries that are not texts still add to the
    // time budget.
    r.emlEntryCount = eml.size();
    const QVariantList mbox = listEntry(job, QStringLiteral("mboxFiles"));
    r.mboxEntryCount = mbox.size();
    // mboxFiles stays empty only when the key is absent; a present entry of another type gives an
    // empty list.
    if (job.contains(QStringLiteral("mboxFiles")))
        r.mboxFiles = stringsOf(mbox);
    r.lastEmlEntry = eml.isEmpty() ? QString() : eml.last().toString();
    r.foldersToExclude = stringsOf(listEntry(job, QStringLiteral("foldersToExclude")));
    r.destinationFolder = job.value(QStringLiteral("destinationFolder")).toString();
    r.useDestinationAsIs = jobBool(job.value(QStringLiteral("useDestinationAsIs")), false);
    r.useDestinationAsIsYearMonth = jobBool(job.value(QStringLiteral("useDestinationAsIsYearMonth")), false);
    r.skipDuplicates = jobBool(job.value(QStringLiteral("skipDuplicates")), true);

    // The settings can only add to the job's value: a true job entry stays true whatever the
    // settings hold.
    r.makeWindowsFriendlyFilenames = jobBool(job.value(QStringLiteral("MakeWindowsFriendlyFilenames")), false)
        || settings.makeWindowsFriendlyFilenames;
    r.dontAddTinyHeaders = jobBool(job.value(QStringLiteral("DontAddTinyHeaders")), false) || settings.dontAddTinyHeaders;
    return r;
}

QVariantMap RenderJob::toDictionary() const
{
    QVariantMap job;
    job.insert(QStringLiteral("emlFiles"), emlFiles);
    if (mboxFiles)
        job.insert(QStringLiteral("mboxFiles"), *mboxFiles);
    if (!foldersToExclude.isEmpty())
        job.insert(QStringLiteral("foldersToExclude"), foldersToExclude);
    job.insert(QStringLiteral("destinationFolder"), destinationFolder);
    job.insert(QStringLiteral("useDestinationAsIs"), useDestinationAsIs);
    job.insert(QStringLiteral("useDestinationAsIsYearMonth"), useDestinationAsIsYearMonth);
    job.insert(QStringLiteral("skipDuplicates"), skipDuplicates);
    // This is written only when true, since a missing entry reads back as false through jobBool.
    if (makeWindowsFriendlyFilenames)
        job.insert(QStringLiteral("MakeWindowsFriendlyFilenames"), true);
    if (dontAddTinyHeaders)
        job.insert(QStringLiteral("DontAddTinyHeaders"), true);
    return job;
}

RenderJob RenderJob::withEmlFiles(const QStringList &files) const
{
    RenderJob copy = *this;
    copy.emlFiles = files;
    // mboxEntryCount is kept from the original job.
    copy.emlEntryCount = files.size();
    copy.lastEmlEntry = files.isEmpty() ? QString() : files.last();
    return copy;
}

double RenderJob::timeBudget() const
{
    // For example, two emlFiles entries and no mbox entries give 20 + 60 = 80 seconds.
    return 20.0 + 30.0 * double(emlEntryCount) + 100000.0 * double(mboxEntryCount);
}
