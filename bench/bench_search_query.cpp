// Live search queries on a store of 1,000,000 archived messages: time from creating the query
// to its finish notification, for one-term subject, e-mail address and everywhere queries
// (scope = the archive root, at most 10000 results, newest first), each beside a plain scan of
// the same rows in the same run: SQLite's LIKE over the values as they stand (a table of the
// names and addresses, and one of the texts, made beside the store), newest first, the same cap.
// Besides, text infixes of two, three and five characters, everywhere prefixes that begin very
// many words, an address domain after a leading wildcard, and two characters of addresses and
// subjects that very many rows hold; and some of the kinds that match very many rows again within
// one mailbox folder (a fifth of the store), beside the scan of that folder.
//
// Usage: bench_search_query [store-file [items [root]]]
// The store is made on the first run (realistic names, addresses and about 1 KB of text per
// item; the items are folded on four threads) and reused by later runs of the same size and
// schema version (made again when the program's schema differs); the plain tables are made
// when missing. A store made by another program (no ".items" file beside it) is used as it is,
// with its archive root given as `root`.
// The terms are taken from the store: for each field a frequent one, a middling one, a rare one,
// two characters and one; then leading wildcards and a text infix, which find nothing or much.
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

#include <sqlite3.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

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
                          "uni.example.edu", "shop.example.fr", "post.example.ch", "post.example.at"};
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
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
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
    // The items of one transaction: made in turn (one random sequence), folded on four threads
    // (SearchStore::prepare) while the previous batch is written by this one.
    struct Item
    {
        QString path;
        SearchStore::Stamp stamp;
        QVariantMap attributes;
        SearchStore::PreparedItem prepared;
    };
    constexpr int kBatch = 10000;
    constexpr int kThreads = 4;
    auto makeBatch = [&](int first, int count) {
        std::vector<Item> batch(size_t(std::max(count, 0)));
        for (int b = 0; b < count; ++b) {
            const int i = first + b;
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
            batch[size_t(b)].path = path;
            batch[size_t(b)].stamp = {i + 1, text.size(), date.toMSecsSinceEpoch() * 1000000, date.toMSecsSinceEpoch() * 1000000};
            batch[size_t(b)].attributes = QVariantMap{
                {QString::fromLatin1(MetadataItem::kPath), path},
                {QString::fromLatin1(MetadataItem::kDisplayName), name},
                {QString::fromLatin1(MetadataQuery::kContentCreationDate), date},
                {QString::fromLatin1(MetadataItem::kAuthors), QStringList{author}},
                {QString::fromLatin1(MetadataItem::kAuthorEmailAddresses), QStringList{authorAddress}},
                {QString::fromLatin1(MetadataItem::kRecipients), recipients},
                {QString::fromLatin1(MetadataItem::kRecipientEmailAddresses), recipientAddresses},
                {QString::fromLatin1(MetadataItem::kTextContent), text},
            };
        }
        return batch;
    };
    auto prepareBatch = [](std::vector<Item> *batch) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([batch, t] {
                for (size_t k = size_t(t); k < batch->size(); k += kThreads)
                    (*batch)[k].prepared = SearchStore::prepare((*batch)[k].attributes);
            });
        for (std::thread &thread : threads)
            thread.join();
    };
    std::vector<Item> current = makeBatch(0, std::min(kBatch, items));
    prepareBatch(&current);
    for (int first = 0; first < items; first += kBatch) {
        // The next batch is made and folded while this one is written.
        std::vector<Item> next;
        std::thread maker([&] {
            next = makeBatch(first + kBatch, std::min(kBatch, items - first - kBatch));
            prepareBatch(&next);
        });
        bool ok = store->begin();
        for (const Item &item : current)
            ok = ok && store->put(item.path, item.stamp, item.prepared);
        ok = ok && store->commit();
        maker.join();
        if (!ok)
            return false;
        current = std::move(next);
        if ((first + kBatch) % 100000 == 0 && first + kBatch < items)
            std::fprintf(stderr, "  %d items stored (%.0f s)\n", first + kBatch, timer.elapsed() / 1000.0);
    }
    std::fprintf(stderr, "  %d items stored in %.0f s\n", items, timer.elapsed() / 1000.0);
    return true;
}

struct Figures
{
    double median = 0, p95 = 0;
    int results = 0;
};

// The median and 95th percentile of times in ms.
Figures figuresOf(std::vector<double> ms, int results)
{
    std::sort(ms.begin(), ms.end());
    Figures f;
    f.median = ms[ms.size() / 2];
    f.p95 = ms[std::min(ms.size() - 1, size_t(std::ceil(ms.size() * 0.95)) - 1)];
    f.results = results;
    return f;
}

// ---- The plain scan ----------------------------------------------------------------------------

// The raw values of the store's rows, under the rows' ids (the date order): names and
// addresses (the four attributes' values, one per line), and texts apart.
bool makePlainTables(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_stmt *st = nullptr;
    bool have = sqlite3_prepare_v2(db, "SELECT count(*) FROM plain", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) > 0;
    sqlite3_finalize(st);
    if (have) {
        sqlite3_close(db);
        return true;
    }
    std::fprintf(stderr, "Making the plain tables\n");
    bool ok = sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN; DROP TABLE IF EXISTS plain; DROP TABLE IF EXISTS plain_text;"
                               "CREATE TABLE plain(id INTEGER PRIMARY KEY, path TEXT, name TEXT, people TEXT);"
                               "CREATE TABLE plain_text(id INTEGER PRIMARY KEY, text TEXT);"
                               "INSERT INTO plain_text SELECT id, text FROM texts;",
                           nullptr, nullptr, nullptr)
        == SQLITE_OK;
    sqlite3_stmt *read = nullptr, *write = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "SELECT i.id, i.path, a.attributes FROM items i JOIN attrs a ON a.id = i.id", -1, &read, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "INSERT INTO plain VALUES(?1, ?2, ?3, ?4)", -1, &write, nullptr) == SQLITE_OK;
    const QStringList people{MetadataItem::kAuthors, MetadataItem::kAuthorEmailAddresses, MetadataItem::kRecipients,
                             MetadataItem::kRecipientEmailAddresses};
    while (ok && sqlite3_step(read) == SQLITE_ROW) {
        const QVariantMap a = SearchStore::decodeAttributes(QByteArray(static_cast<const char *>(sqlite3_column_blob(read, 2)),
                                                                       sqlite3_column_bytes(read, 2)))
                                  .value_or(QVariantMap());
        QStringList values;
        for (const QString &name : people)
            for (const QVariant &v : a.value(name).toList())
                values.append(v.toString());
        const QByteArray name = a.value(MetadataItem::kDisplayName).toString().toUtf8();
        const QByteArray joined = values.join(QLatin1Char('\n')).toUtf8();
        sqlite3_bind_int64(write, 1, sqlite3_column_int64(read, 0));
        sqlite3_bind_text(write, 2, reinterpret_cast<const char *>(sqlite3_column_text(read, 1)), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(write, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(write, 4, joined.constData(), int(joined.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(write) == SQLITE_DONE;
        sqlite3_reset(write);
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// A plain scan: the rows whose values are LIKE the pattern (bound), newest first, capped.
struct Plain
{
    enum Where { Name, People, Anywhere, PersonStart } where;
    QString like;
};

Figures plainScan(const QString &path, const Plain &plain, const QString &scope, int runs)
{
    static sqlite3 *db = [&] {
        sqlite3 *d = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &d, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_exec(d, "PRAGMA cache_size=-65536; PRAGMA mmap_size=4294967296", nullptr, nullptr, nullptr);
        return d;
    }();
    const char *sql[] = {
        "SELECT path FROM plain WHERE path > ?2 AND path < ?3 AND name LIKE ?1 ESCAPE '\\' ORDER BY id DESC LIMIT 10000",
        "SELECT path FROM plain WHERE path > ?2 AND path < ?3 AND people LIKE ?1 ESCAPE '\\' ORDER BY id DESC LIMIT 10000",
        "SELECT p.path FROM plain p LEFT JOIN plain_text t ON t.id = p.id WHERE p.path > ?2 AND p.path < ?3"
        " AND (p.name LIKE ?1 ESCAPE '\\' OR p.people LIKE ?1 ESCAPE '\\' OR t.text LIKE ?1 ESCAPE '\\')"
        " ORDER BY p.id DESC LIMIT 10000",
        // A value (one per line) that begins with the text.
        "SELECT path FROM plain WHERE path > ?2 AND path < ?3 AND char(10) || people LIKE ?1 ESCAPE '\\'"
        " ORDER BY id DESC LIMIT 10000",
    };
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql[plain.where], -1, &st, nullptr) != SQLITE_OK)
        return {};
    const QByteArray like = plain.like.toUtf8(), low = (scope + QLatin1Char('/')).toUtf8(),
                     high = (scope + QLatin1Char('0')).toUtf8();
    std::vector<double> ms;
    int results = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        sqlite3_bind_text(st, 1, like.constData(), int(like.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, low.constData(), int(low.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, high.constData(), int(high.size()), SQLITE_STATIC);
        results = 0;
        QStringList paths;
        while (sqlite3_step(st) == SQLITE_ROW) {
            paths.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
            ++results;
        }
        sqlite3_reset(st);
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    sqlite3_finalize(st);
    return figuresOf(ms, results);
}

// LIKE patterns: '\' escapes the pattern's own characters.
QString likeEscaped(QString text)
{
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    text.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return text;
}

// The store's share: reading the rows of the query's prefilter alone.
double storeMedian(SearchStore &store, const QString &text, const QString &scope, int runs)
{
    const auto expression = QueryExpression::parse(text);
    const QueryPrefilter prefilter = QueryPrefilter::of(*expression);
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        int n = 0;
        store.forEachItem({scope}, prefilter.filters,
                          SearchStore::PathBytesOnly | (prefilter.exact ? 0 : SearchStore::Attributes),
                          [&n](const SearchStore::Row &) { return ++n < 10000; }, std::nullopt,
                          prefilter.check ? &*prefilter.check : nullptr);
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The median and 95th percentile of single runs.
Figures medianOf(const std::vector<Figures> &runs)
{
    std::vector<double> ms;
    for (const Figures &f : runs)
        ms.push_back(f.median);
    return figuresOf(ms, runs.back().results);
}

Figures measure(SearchIndex &index, const QString &text, const QString &scope, int runs)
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
        query->setSearchScope({scope});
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
    return figuresOf(ms, results);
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
    // Too short for the trigram indexes: two characters of the rare term, and one.
    for (QStringList *list : {&t.subject, &t.address, &t.everywhere})
        if (!list->isEmpty())
            list->append(list->last().left(2));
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
    // The mark holds the number of items and the schema version the store was made with: a store
    // of another version (of an older program) is made again.
    const QByteArray wanted = QByteArray::number(items) + ' ' + QByteArray::number(SearchStore::kSchemaVersion);
    const bool have = QFileInfo::exists(path) && mark.open(QIODevice::ReadOnly) && mark.readAll().trimmed() == wanted;
    mark.close();
    const bool foreign = QFileInfo::exists(path) && !QFileInfo::exists(sizeMark);
    if (!have && !foreign) {
        std::fprintf(stderr, "Making a store of %d items at %s\n", items, qPrintable(path));
        if (!build(path, items)) {
            std::fprintf(stderr, "could not make the store\n");
            return 1;
        }
        if (mark.open(QIODevice::WriteOnly | QIODevice::Truncate))
            mark.write(wanted);
        mark.close();
    }
    if (!makePlainTables(path)) {
        std::fprintf(stderr, "could not make the plain tables\n");
        return 1;
    }
    SearchIndex index(path);

    auto sampler = index.openReader();
    if (!sampler) {
        std::fprintf(stderr, "%s is no store this program reads\n", qPrintable(path));
        return 1;
    }
    const Terms terms = sampleTerms(*sampler);

    // Each row: a query as a search window makes it (or as typed), and the plain scan of it.
    struct Row
    {
        QString field, term, query;
        Plain plain;
        QString scope = kRoot;
    };
    QList<Row> rows;
    auto add = [&](const char *field, void (SearchQueryText::*set)(const QString &), const QString &term,
                   Plain::Where where, const QString &like) {
        SearchQueryText text;
        (text.*set)(term);
        rows.append({QString::fromLatin1(field), term, text.currentQueryString(), {where, like}});
    };
    for (const QString &term : terms.subject)
        add("subject", &SearchQueryText::setSubjectSearch, term, Plain::Name,
            term.size() == 1 ? likeEscaped(term) + QLatin1Char('%') : QLatin1Char('%') + likeEscaped(term) + QLatin1Char('%'));
    for (const QString &term : terms.address)
        add("address", &SearchQueryText::setEmailAddressSearch, term, term.size() == 1 ? Plain::PersonStart : Plain::People,
            term.size() == 1 ? QStringLiteral("%\n") + likeEscaped(term) + QLatin1Char('%')
                             : QLatin1Char('%') + likeEscaped(term) + QLatin1Char('%'));
    // Everywhere: a word that begins with the term, or (one character) is it.
    for (const QString &term : terms.everywhere)
        add("everywhere", &SearchQueryText::setEverywhereSearch, term, Plain::Anywhere,
            term.size() == 1 ? QStringLiteral("%% %1 %%").arg(likeEscaped(term))
                             : QStringLiteral("%% %1%%").arg(likeEscaped(term)));
    // Leading wildcards: nothing has "zqzq"; a frequent word's end is in many words.
    const QString frequentEnd = terms.everywhere.value(0).mid(2);
    add("everywhere", &SearchQueryText::setEverywhereSearch, QStringLiteral("*zqzq"), Plain::Anywhere, QStringLiteral("%zqzq%"));
    add("everywhere", &SearchQueryText::setEverywhereSearch, QStringLiteral("?nvoicezq"), Plain::Anywhere,
        QStringLiteral("%_nvoicezq%"));
    add("everywhere", &SearchQueryText::setEverywhereSearch, QStringLiteral("*") + frequentEnd, Plain::Anywhere,
        QLatin1Char('%') + likeEscaped(frequentEnd) + QLatin1Char('%'));
    add("subject", &SearchQueryText::setSubjectSearch, QStringLiteral("*zqzq"), Plain::Name, QStringLiteral("%zqzq%"));
    rows.append({QStringLiteral("text"), QStringLiteral("*zqzq*"), QStringLiteral(R"(kMDItemTextContent == "*zqzq*"cd)"),
                 {Plain::Anywhere, QStringLiteral("%zqzq%")}});
    // Text infixes of two, three and five characters that match nothing, little and much.
    const QString rare = terms.everywhere.value(2), frequent = terms.everywhere.value(0);
    for (const QString &infix : {QStringLiteral("zq"), QStringLiteral("ee"), QStringLiteral("er"), QStringLiteral("zqx"),
                                 rare.mid(1, 3), frequent.mid(1, 3), QStringLiteral("uzuyq"), rare.mid(1, 5),
                                 frequent.mid(1, 5)})
        rows.append({QStringLiteral("text"), QLatin1Char('*') + infix + QLatin1Char('*'),
                     QStringLiteral(R"(kMDItemTextContent == "*%1*"cd)").arg(infix),
                     {Plain::Anywhere, QLatin1Char('%') + likeEscaped(infix) + QLatin1Char('%')}});
    // Everywhere: prefixes that begin very many words (more than the store spells out).
    for (const QString &prefix : {QStringLiteral("pro"), QStringLiteral("ment")})
        add("everywhere", &SearchQueryText::setEverywhereSearch, prefix, Plain::Anywhere,
            QStringLiteral("%% %1%%").arg(likeEscaped(prefix)));
    // Addresses: a domain after a leading wildcard, one that exists and one that does not, and
    // two characters that very many addresses hold; the same two characters in subjects.
    add("address", &SearchQueryText::setEmailAddressSearch, QStringLiteral("*.example.at"), Plain::People,
        QStringLiteral("%.example.at%"));
    add("address", &SearchQueryText::setEmailAddressSearch, QStringLiteral("*.example.zq"), Plain::People,
        QStringLiteral("%.example.zq%"));
    add("address", &SearchQueryText::setEmailAddressSearch, QStringLiteral("er"), Plain::People, QStringLiteral("%er%"));
    add("subject", &SearchQueryText::setSubjectSearch, QStringLiteral("er"), Plain::Name, QStringLiteral("%er%"));
    // Within one mailbox of five (a folder that holds a fifth of the store): kinds that match
    // very many rows, beside the scan of the same folder.
    const QList<QPair<QString, QString>> dense{{QStringLiteral("text"), QStringLiteral("*er*")},
                                               {QStringLiteral("text"), QLatin1Char('*') + frequent.mid(1, 5) + QLatin1Char('*')},
                                               {QStringLiteral("everywhere"), terms.everywhere.value(0)},
                                               {QStringLiteral("everywhere"), QStringLiteral("pro")},
                                               {QStringLiteral("address"), QStringLiteral("*.example.at")},
                                               {QStringLiteral("subject"), QStringLiteral("er")}};
    const QString folder = kRoot + QStringLiteral("/Work.mbox");
    for (const auto &[field, term] : dense) {
        const auto it = std::find_if(rows.cbegin(), rows.cend(), [&](const Row &r) { return r.field == field && r.term == term; });
        if (it == rows.cend())
            continue;
        Row inFolder = *it;
        inFolder.field += QStringLiteral("/Work");
        inFolder.scope = folder;
        rows.append(inFolder);
    }

    const int runs = qEnvironmentVariableIsSet("QUILLMOOR_BENCH_RUNS") ? qEnvironmentVariableIntValue("QUILLMOOR_BENCH_RUNS") : 21;
    // Every measurement runs on one processor ($QUILLMOOR_BENCH_CPU, else the one this thread is
    // on): the processors of a shared machine differ in speed by half and more from moment to
    // moment, and a query and its scan met on two of them compare the processors. A query reads
    // on a thread of its own while the main thread waits; that thread is made after this, and
    // keeps the same processor.
    const int cpu = qEnvironmentVariableIsSet("QUILLMOOR_BENCH_CPU") ? qEnvironmentVariableIntValue("QUILLMOOR_BENCH_CPU")
                                                                     : sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        std::fprintf(stderr, "could not keep to processor %d: the figures compare processors too\n", cpu);
    std::printf("%s: %.0f MB\n", qPrintable(path), QFileInfo(path).size() / 1e6);
    std::printf("%d items, scope %s, at most 10000 results, newest first; %d runs per term, medians; on processor %d\n",
                items, qPrintable(kRoot), runs, cpu);
    std::printf("%-15s %-12s %10s %10s %8s %6s %12s %10s %10s %8s\n", "field", "term", "query", "p95", "results",
                "exact", "store alone", "plain", "p95", "results");
    auto reader = index.openReader();
    // For profiling: $QUILLMOOR_BENCH_TERM, only the rows of that term; $QUILLMOOR_BENCH_QUERIES=1,
    // no plain scans; $QUILLMOOR_BENCH_RUNS, runs per row.
    const QString only = qEnvironmentVariable("QUILLMOOR_BENCH_TERM");
    const bool withPlain = qEnvironmentVariable("QUILLMOOR_BENCH_QUERIES") != QLatin1String("1");
    for (const Row &row : rows) {
        if (!only.isEmpty() && row.term != only)
            continue;
        measure(index, row.query, row.scope, 2);   // warm the page cache
        if (withPlain)
            plainScan(path, row.plain, row.scope, 2);
        // One run of each in turn, so that both meet the same load of the machine.
        std::vector<Figures> queries, plains;
        for (int r = 0; r < runs; ++r) {
            queries.push_back(measure(index, row.query, row.scope, 1));
            plains.push_back(withPlain ? plainScan(path, row.plain, row.scope, 1) : Figures{});
        }
        const Figures f = medianOf(queries), plain = medianOf(plains);
        const bool exact = QueryPrefilter::of(*QueryExpression::parse(row.query)).exact;
        const double store = storeMedian(*reader, row.query, row.scope, 5);
        std::printf("%-15s %-12s %7.1f ms %7.1f ms %8d %6s %9.1f ms %7.1f ms %7.1f ms %8d\n", qPrintable(row.field),
                    qPrintable(row.term), f.median, f.p95, f.results, exact ? "yes" : "no", store, plain.median,
                    plain.p95, plain.results);
        std::fflush(stdout);
    }
    return 0;
}
