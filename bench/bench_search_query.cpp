// Live search queries on a store of 1,000,000 archived messages: time from creating the query
// to its finish notification, for one-term subject, e-mail address and everywhere queries
// (scope = the archive root, at most 10000 results, newest first).
//
// Usage: bench_search_query [store-file [items [root]]]
// The store is made on the first run (realistic names, addresses and about 1 KB of text per
// item; most of an hour) and reused by later runs of the same size. A store made by another
// program (no ".items" file beside it) is used as it is, with its archive root given as `root`.
// The terms are taken from the store: for each field a frequent one, a middling one, a rare one,
// a single character, and for the subject two characters (read without the substring index).
#include "MetadataQuery.h"
#include "QueryExpression.h"
#include "QueryPrefilter.h"
#include "SearchIndex.h"
#include "SearchQueryText.h"
#include "SearchStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace platform;

namespace {

QString kRoot = QStringLiteral("/home/ann/Archive/Mail");

const char *kFirst[] = {"Anna", "Bob", "Carl", "Dora", "Emil", "Frida", "Gustav", "Hanna", "Ivan", "Julia", "Karl",
                        "Lena", "Maria", "Nils", "Olga", "Paul", "Quentin", "Rosa", "Stefan", "Tina", "Ulrich",
                        "Vera", "Walter", "Xenia", "Yusuf", "Zoë", "Émile", "Søren", "Łukasz", "José", "Björn",
                        "Chloé", "Mehmet", "Aiko", "Wei", "Priya", "Sven", "Ingrid", "Marco", "Lucía"};
const char *kLast[] = {"Berg", "Stone", "Müller", "Schmidt", "Andersson", "Nguyen", "García", "Rossi", "Dubois",
                       "Kowalski", "Novák", "Tanaka", "Chen", "Smith", "Jones", "O'Neil", "Lindqvist", "Weber",
                       "Fischer", "Meyer", "Wagner", "Becker", "Hoffmann", "Schulz", "Koch", "Richter", "Klein",
                       "Wolf", "Schröder", "Neumann", "Braun", "Zimmermann", "Krüger", "Hartmann", "Lange",
                       "Werner", "Krause", "Lehmann", "Köhler", "Maier"};
const char *kDomains[] = {"example.com", "example.org", "example.net", "mail.example.de", "corp.example.co.uk",
                          "uni.example.edu", "shop.example.fr", "post.example.ch"};
const char *kSubjectWords[] = {"invoice", "meeting", "budget", "report", "plan", "quarterly", "figures", "draft",
                               "contract", "renewal", "holiday", "schedule", "project", "update", "review", "offer",
                               "order", "delivery", "payment", "reminder", "agenda", "minutes", "proposal", "summary",
                               "travel", "booking", "März", "Café", "request", "feedback", "notes", "call", "lunch",
                               "workshop", "training", "release", "website", "design", "photos", "party"};

// A vocabulary of 20000 made-up words, used with a Zipf-like frequency.
QStringList vocabulary()
{
    QStringList words;
    std::mt19937 rng(7);
    const char *syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vi", "so", "pe", "da", "gri", "stu", "ber",
                               "an", "el", "or", "un", "is", "ex", "com", "pro", "tion", "ment", "ing", "er"};
    while (words.size() < 20000) {
        QString w;
        const int n = 2 + int(rng() % 3);
        for (int i = 0; i < n; ++i)
            w += QLatin1String(syllables[rng() % (sizeof syllables / sizeof *syllables)]);
        words.append(w);
    }
    for (const char *w : kSubjectWords)
        words.prepend(QString::fromUtf8(w));
    return words;
}

template <typename T, size_t N>
const char *pick(const T (&list)[N], std::mt19937 &rng)
{
    return list[rng() % N];
}

bool build(const QString &path, int items)
{
    QFile::remove(path);
    auto store = SearchStore::open(path);
    if (!store)
        return false;
    const QStringList words = vocabulary();
    std::mt19937 rng(42);
    // Zipf-like: index = floor(n ^ u) spreads picks over the vocabulary with a long tail.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto word = [&] { return words[std::min<qsizetype>(words.size() - 1, qsizetype(std::pow(double(words.size()), unit(rng))) - 1)]; };
    auto person = [&](QString *name, QString *address) {
        const QString first = QString::fromUtf8(pick(kFirst, rng)), last = QString::fromUtf8(pick(kLast, rng));
        *name = first + QLatin1Char(' ') + last;
        *address = (first + QLatin1Char('.') + last).toLower().remove(QLatin1Char('\'')) + QLatin1Char('@')
            + QString::fromUtf8(pick(kDomains, rng));
    };
    const qint64 start = QDateTime(QDate(2008, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const qint64 span = 16LL * 365 * 24 * 3600;
    QElapsedTimer timer;
    timer.start();
    const char *mailboxes[] = {"INBOX.mbox", "Sent.mbox", "Work.mbox", "Family.mbox", "Archive.mbox"};
    for (int i = 0; i < items; ++i) {
        if (i % 10000 == 0) {
            if (i > 0 && !store->commit())
                return false;
            if (!store->begin())
                return false;
            if (i % 100000 == 0 && i > 0)
                std::fprintf(stderr, "  %d items stored (%.0f s)\n", i, timer.elapsed() / 1000.0);
        }
        const QDateTime date = QDateTime::fromSecsSinceEpoch(start + qint64(rng() % span), Qt::UTC);
        QString subject;
        const int subjectWords = 2 + int(rng() % 5);
        for (int k = 0; k < subjectWords; ++k)
            subject += (k ? QStringLiteral(" ") : QString()) + (rng() % 3 == 0 ? QString::fromUtf8(pick(kSubjectWords, rng)) : word());
        const QString name = date.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) + QStringLiteral("Z  ") + subject
            + QStringLiteral(".pdf");
        const QString path = kRoot + QLatin1Char('/') + QLatin1String(mailboxes[rng() % 5]) + QLatin1Char('/')
            + QString::number(date.date().year()) + QLatin1Char('/') + QString::number(date.date().month())
            + QLatin1Char('/') + name;
        QString author, authorAddress;
        person(&author, &authorAddress);
        QStringList recipients, recipientAddresses;
        const int nRecipients = 1 + int(rng() % 3);
        for (int k = 0; k < nRecipients; ++k) {
            QString n, a;
            person(&n, &a);
            recipients.append(n);
            recipientAddresses.append(a);
        }
        QString text;
        text.reserve(1100);
        while (text.size() < 1000)
            text += word() + (rng() % 12 == 0 ? QStringLiteral(". ") : QStringLiteral(" "));
        const QVariantMap attributes{
            {QString::fromLatin1(MetadataItem::kPath), path},
            {QString::fromLatin1(MetadataItem::kDisplayName), name},
            {QString::fromLatin1(MetadataQuery::kContentCreationDate), date},
            {QString::fromLatin1(MetadataItem::kAuthors), QStringList{author}},
            {QString::fromLatin1(MetadataItem::kAuthorEmailAddresses), QStringList{authorAddress}},
            {QString::fromLatin1(MetadataItem::kRecipients), recipients},
            {QString::fromLatin1(MetadataItem::kRecipientEmailAddresses), recipientAddresses},
            {QString::fromLatin1(MetadataItem::kTextContent), text},
        };
        if (!store->put(path, {i + 1, text.size(), date.toMSecsSinceEpoch() * 1000000, date.toMSecsSinceEpoch() * 1000000},
                        attributes))
            return false;
    }
    if (!store->commit())
        return false;
    std::fprintf(stderr, "  %d items stored in %.0f s\n", items, timer.elapsed() / 1000.0);
    return true;
}

struct Figures
{
    double median = 0, p95 = 0;
    int results = 0;
};

// The store's share: reading the rows of the query's prefilter alone.
double storeMedian(SearchStore &store, const QString &text, int runs)
{
    const auto expression = QueryExpression::parse(text);
    const QueryPrefilter prefilter = QueryPrefilter::of(*expression);
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        int n = 0;
        store.forEachItem({kRoot}, prefilter.filters, prefilter.exact ? 0 : SearchStore::Attributes,
                          [&n](const SearchStore::Row &) { return ++n < 10000; });
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

Figures measure(SearchIndex &index, const QString &text, int runs)
{
    std::vector<double> ms;
    int results = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        auto query = MetadataQuery::create(text, {QString::fromLatin1(MetadataQuery::kContentCreationDate)}, &index);
        if (!query)
            return {};
        query->setStoreComplete(true);
        query->setSearchScope({kRoot});
        query->setMaxCount(10000);
        query->setSortComparator(compareCreationDatesDescending);
        QEventLoop loop;
        QObject::connect(query.get(), &MetadataQuery::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        if (!query->execute())
            return {};
        loop.exec();
        ms.push_back(timer.nsecsElapsed() / 1e6);
        results = query->resultCount();
    }
    std::sort(ms.begin(), ms.end());
    Figures f;
    f.median = ms[ms.size() / 2];
    f.p95 = ms[std::min(ms.size() - 1, size_t(std::ceil(ms.size() * 0.95)) - 1)];
    f.results = results;
    return f;
}

// Terms of each field as they occur in the newest rows of the store, by frequency: the most
// frequent, one of middling frequency and a rare one.
struct Terms
{
    QStringList subject, address, everywhere;
};

QStringList byFrequency(const QHash<QString, int> &counts)
{
    QList<QPair<int, QString>> list;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.key().size() >= 3)
            list.append({it.value(), it.key()});
    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    if (list.isEmpty())
        return {};
    return {list.first().second, list.at(list.size() / 20).second, list.at(list.size() / 2).second};
}

Terms sampleTerms(SearchStore &store)
{
    QHash<QString, int> subject, address, everywhere;
    int n = 0;
    store.forEachItem({kRoot}, {}, SearchStore::Attributes | SearchStore::Text, [&](const SearchStore::Row &row) {
        const QString name = row.attributes.value(QString::fromLatin1(MetadataItem::kDisplayName)).toString();
        const QStringList nameWords = name.section(QStringLiteral("Z  "), 1).chopped(4).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &w : nameWords)
            ++subject[w.toLower()];
        for (const QVariant &v : row.attributes.value(QString::fromLatin1(MetadataItem::kAuthors)).toList())
            for (const QString &w : v.toString().split(QLatin1Char(' ')))
                ++address[w.toLower()];
        const QString text = row.attributes.value(QString::fromLatin1(MetadataItem::kTextContent)).toString();
        for (const QString &w : text.split(QRegularExpression(QStringLiteral("[\\s.]+")), Qt::SkipEmptyParts))
            ++everywhere[w.toLower()];
        return ++n < 3000;
    });
    Terms t{byFrequency(subject), byFrequency(address), byFrequency(everywhere)};
    if (!t.subject.isEmpty())
        t.subject.append(t.subject.last().left(2));   // too short for the substring index: a scan
    t.subject.append(QStringLiteral("k"));
    t.address.append(QStringLiteral("m"));
    t.everywhere.append(QStringLiteral("k"));
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QDir::tempPath() + QStringLiteral("/quillmoor-bench-search.sqlite");
    const int items = argc > 2 ? std::atoi(argv[2]) : 1000000;
    if (argc > 3)
        kRoot = QString::fromLocal8Bit(argv[3]);
    const QString sizeMark = path + QStringLiteral(".items");
    QFile mark(sizeMark);
    const bool have = QFileInfo::exists(path) && mark.open(QIODevice::ReadOnly) && mark.readAll().toInt() == items;
    mark.close();
    const bool foreign = QFileInfo::exists(path) && !QFileInfo::exists(sizeMark);
    if (!have && !foreign) {
        std::fprintf(stderr, "Making a store of %d items at %s\n", items, qPrintable(path));
        if (!build(path, items)) {
            std::fprintf(stderr, "could not make the store\n");
            return 1;
        }
        if (mark.open(QIODevice::WriteOnly | QIODevice::Truncate))
            mark.write(QByteArray::number(items));
        mark.close();
    }
    SearchIndex index(path);

    struct Field
    {
        const char *what;
        void (SearchQueryText::*set)(const QString &);
        QStringList terms;
    };
    auto sampler = index.openReader();
    if (!sampler) {
        std::fprintf(stderr, "%s is no store this program reads\n", qPrintable(path));
        return 1;
    }
    const Terms terms = sampleTerms(*sampler);
    const QList<Field> fields{
        {"subject", &SearchQueryText::setSubjectSearch, terms.subject},
        {"address", &SearchQueryText::setEmailAddressSearch, terms.address},
        {"everywhere", &SearchQueryText::setEverywhereSearch, terms.everywhere},
    };
    const int runs = 21;
    std::printf("%s: %.0f MB\n", qPrintable(path), QFileInfo(path).size() / 1e6);
    std::printf("%d items, scope %s, at most 10000 results, newest first; %d runs per term\n", items,
                qPrintable(kRoot), runs);
    std::printf("%-11s %-12s %9s %9s %8s %6s %12s\n", "field", "term", "median", "p95", "results", "exact",
                "store alone");
    auto reader = index.openReader();
    for (const Field &field : fields) {
        std::vector<double> medians;
        for (const QString &term : field.terms) {
            SearchQueryText text;
            (text.*field.set)(term);
            measure(index, text.currentQueryString(), 2);   // warm the page cache
            const Figures f = measure(index, text.currentQueryString(), runs);
            const bool exact = QueryPrefilter::of(*QueryExpression::parse(text.currentQueryString())).exact;
            const double store = storeMedian(*reader, text.currentQueryString(), 5);
            std::printf("%-11s %-12s %7.1f ms %6.1f ms %8d %6s %9.1f ms\n", field.what, qPrintable(term), f.median,
                        f.p95, f.results, exact ? "yes" : "no", store);
            std::fflush(stdout);
        }
    }
    return 0;
}
