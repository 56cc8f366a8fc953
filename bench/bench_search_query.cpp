// Live search queries on a store of 1,000,000 archived messages: time from creating the query
// to its finish notification, for one-term subject, e-mail address and everywhere queries
// (scope = the archive root, at most 10000 results, newest first).
//
// Usage: bench_search_query [store-file [items]]
// The store is made on the first run (realistic names, addresses and about 1 KB of text per
// item; several minutes) and reused by later runs of the same size.
#include "MetadataQuery.h"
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
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace platform;

namespace {

const QString kRoot = QStringLiteral("/home/ann/Archive/Mail");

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QDir::tempPath() + QStringLiteral("/quillmoor-bench-search.sqlite");
    const int items = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const QString sizeMark = path + QStringLiteral(".items");
    QFile mark(sizeMark);
    const bool have = QFileInfo::exists(path) && mark.open(QIODevice::ReadOnly) && mark.readAll().toInt() == items;
    mark.close();
    if (!have) {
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
    const QList<Field> fields{
        {"subject", &SearchQueryText::setSubjectSearch, {"invoice", "budget", "Cafe", "kalo", "stuber", "x"}},
        {"address", &SearchQueryText::setEmailAddressSearch, {"berg", "muller", "anna", "example.org", "o'neil", "z"}},
        {"everywhere", &SearchQueryText::setEverywhereSearch, {"invoice", "meeting", "kalo", "grista", "report", "x"}},
    };
    const int runs = 21;
    std::printf("%d items, scope %s, at most 10000 results, newest first; %d runs per term\n", items,
                qPrintable(kRoot), runs);
    std::printf("%-11s %-12s %9s %9s %8s\n", "field", "term", "median", "p95", "results");
    for (const Field &field : fields) {
        std::vector<double> medians;
        for (const QString &term : field.terms) {
            SearchQueryText text;
            (text.*field.set)(term);
            measure(index, text.currentQueryString(), 2);   // warm the page cache
            const Figures f = measure(index, text.currentQueryString(), runs);
            std::printf("%-11s %-12s %7.1f ms %6.1f ms %8d\n", field.what, qPrintable(term), f.median, f.p95, f.results);
            std::fflush(stdout);
        }
    }
    return 0;
}
