#include "RenderJob.h"

#include "UserDefaults.h"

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
    return value.isValid() ? platform::truthValue(value) : whenMissing;
}

RenderJob RenderJob::fromDictionary(const QVariantMap &job)
{
    RenderJob r;
    const QVariantList eml = listEntry(job, QStringLiteral("emlFiles"));
    r.emlFiles = stringsOf(eml);
    r.emlEntryCount = eml.size();
    r.mboxEntryCount = listEntry(job, QStringLiteral("mboxFiles")).size();
    r.lastEmlEntry = eml.isEmpty() ? QString() : eml.last().toString();
    r.foldersToExclude = stringsOf(listEntry(job, QStringLiteral("foldersToExclude")));
    r.destinationFolder = job.value(QStringLiteral("destinationFolder")).toString();
    r.useDestinationAsIs = jobBool(job.value(QStringLiteral("useDestinationAsIs")), false);
    r.useDestinationAsIsYearMonth = jobBool(job.value(QStringLiteral("useDestinationAsIsYearMonth")), false);
    r.skipDuplicates = jobBool(job.value(QStringLiteral("skipDuplicates")), true);

    platform::UserDefaults &settings = platform::UserDefaults::standardUserDefaults();
    r.makeWindowsFriendlyFilenames = jobBool(job.value(QStringLiteral("MakeWindowsFriendlyFilenames")), false)
        || settings.boolForKey(QStringLiteral("MakeWindowsFriendlyFilenames"));
    // Any stored value of the setting counts, a stored false too.
    r.dontAddTinyHeaders = jobBool(job.value(QStringLiteral("DontAddTinyHeaders")), false)
        || settings.objectForKey(QStringLiteral("DontAddTinyHeaders")).isValid();
    return r;
}

double RenderJob::timeBudget() const
{
    return 20.0 + 30.0 * double(emlEntryCount) + 100000.0 * double(mboxEntryCount);
}
