// Speed of the search store (not run by CI).
//
//   bench_search_store [items=1000000] [store path]
//
// Builds (or reuses, when the file exists) a store of `items` archived messages with realistic
// names, addresses and about 1 KB of text each, then times one-term queries of the three search
// fields over the whole archive, newest first, capped at 10000: the subject field (a substring of
// the display name, trigram index), the e-mail address field (a substring of the sender and
// recipient attributes) and the everywhere field (a word start in any attribute or the text).
// Each query reads the rows with their attributes, as a live query does to check them. Prints
// the median and 95th percentile of 30 runs per term.

#include "MetadataItem.h"
#include "SearchStore.h"
#include "SearchText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <vector>

using platform::FtsExpression;
using platform::MetadataItem;
using platform::SearchStore;

namespace {

// First and last names, some with accented or non-Latin letters, so that display names keep those
// letters while the addresses made from them in person() lose them.
const char *const kFirst[] = {"Ann", "Bob", "Carla", "David", "Eva", "Frank", "Greta", "Hugo", "Ines", "Jonas",
                              "Karin", "Lars", "Maria", "Nils", "Olga", "Paul", "Rosa", "Stefan", "Tina", "Uwe",
                              "Yuki", "Wei", "Zoë", "José", "Chloé", "Søren", "Ólafur", "Mei", "Ravi", "Aiko"};
const char *const kLast[] = {"Lee", "Smith", "Müller", "Schmidt", "García", "Rossi", "Dubois", "Tanaka", "Wang",
                             "Kowalski", "Novak", "Jensen", "Silva", "Brown", "Weber", "Fischer", "Martin", "Kim",
                             "Nguyen", "Okafor", "Andersson", "Papadopoulos", "Horvath", "Ivanova", "Costa"};
const char *const kDomains[] = {"example.com", "mail.example.org", "firma.de", "uni-example.edu", "post.example.jp"};

// A vocabulary of pseudo-words made of syllables, used with a Zipf-like distribution.
std::vector<QString> vocabulary(int size)
{
    // Syllables are joined one to three at a time, so different ranks can spell the same word.
    const char *const syllables[] = {"ka", "lo", "mi", "re", "su", "ta", "ne", "po", "ri", "an", "ber", "chen",
                                     "dor", "el", "fin", "gus", "han", "ist", "jor", "kel", "lum", "mor", "nat",
                                     "ost", "pra", "quin", "rol", "sta", "tur", "ven"};
    // The fixed seed makes this list the same on every call, so the words main() queries are the
    // words build() wrote into the store.
    QRandomGenerator rng(7);
    std::vector<QString> words;
    for (int i = 0; i < size; ++i) {
        QString w;
        const int n = 1 + int(rng.bounded(3));
        for (int k = 0; k < n; ++k)
            w += QString::fromLatin1(syllables[rng.bounded(int(std::size(syllables)))]);
        // Only every seventh index gets a number suffix, with its zeros removed, and every other
        // index gets none: i = 14 adds "14", i = 140 adds "14", and i = 3 adds nothing because "0"
        // becomes empty.
        words.push_back(w + QString::number(i % 7 == 0 ? i : 0).remove(QLatin1Char('0')));
    }
    return words;
}

QString zipfWord(const std::vector<QString> &words, QRandomGenerator &rng)
{
    // Rank ~ exp(uniform * log(size)): frequent words are frequent, the tail is long.
    const double u = rng.generateDouble();
    // The rank is log-uniform: with 20000 words, u = 0 gives exp(0) - 1 = 0, u = 0.5 gives about
    // 141 - 1 = 140, and u close to 1 gives close to 19999, so each tenfold band of ranks is about
    // equally likely. The min and max keep the index inside the list.
    const int rank = std::min(int(words.size()) - 1, int(std::exp(u * std::log(double(words.size())))) - 1);
    return words[size_t(std::max(0, rank))];
}

// Returns "First Last" and writes the matching address through address, which must not be null.
QString person(QRandomGenerator &rng, QString *address)
{
    const QString first = QString::fromUtf8(kFirst[rng.bounded(int(std::size(kFirst)))]);
    const QString last = QString::fromUtf8(kLast[rng.bounded(int(std::size(kLast)))]);
    *address = (first.left(1) + QLatin1Char('.') + last).toLower().normalized(QString::NormalizationForm_D);
    // The decomposition to form D splits an accented letter into its base letter plus a combining
    // mark, and the regular expression then drops the mark and anything else that is not a-z or a
    // dot. "Carla Müller" becomes "c.muller", and a letter with no decomposition, such as ø, is
    // dropped entirely.
    address->remove(QRegularExpression(QStringLiteral("[^a-z.]")));
    *address += QLatin1Char('@') + QString::fromLatin1(kDomains[rng.bounded(int(std::size(kDomains)))]);
    return first + QLatin1Char(' ') + last;
}

// Fills a new store at path with count generated messages. The seed 42 makes the same count always
// produce the same contents.
void build(const QString &path, int count)
{
    auto store = SearchStore::open(path);
    if (!store) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        // Without a store there is nothing to time, so the whole program ends here.
        std::exit(1);
    }
    const auto words = vocabulary(20000);
    QRandomGenerator rng(42);
    QElapsedTimer t;
    t.start();
    store->begin();
    // Dates run from 2004-01-01 UTC over 20 × 365 days of seconds, which is 630,720,000 and fits
    // in the int bound.
    const qint64 start = QDateTime(QDate(2004, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        const QDateTime date = QDateTime::fromSecsSinceEpoch(start + qint64(rng.bounded(20 * 365 * 86400)), Qt::UTC);
        QStringList subjectWords;
        for (int k = 0, n = 2 + int(rng.bounded(6)); k < n; ++k)
            subjectWords.append(zipfWord(words, rng));
        const QString subject = subjectWords.join(QLatin1Char(' '));
        // The display name is the timestamp, two spaces, the subject and ".pdf", so subject
        // substrings are found in the name field.
        const QString name = date.toString(QStringLiteral("yyyy-MM-dd-HH.mm.ss'Z'")) + QStringLiteral("  ") + subject + QStringLiteral(".pdf");
        // Every path lies under /archive/WQ2/Mail, the scope that time() searches, and is split by
        // INBOX or Sent, year and month.
        const QString folder = QStringLiteral("/archive/WQ2/Mail/%1.mbox/%2/%3")
                                   .arg(rng.bounded(2) ? QStringLiteral("INBOX") : QStringLiteral("Sent"))
                                   .arg(date.date().year())
                                   .arg(date.date().month());
        QString senderAddress;
        const QString sender = person(rng, &senderAddress);
        QVariantList recipients, recipientAddresses;
        for (int k = 0, n = 1 + int(rng.bounded(3)); k < n; ++k) {
            QString address;
            const QString who = person(rng, &address);
            // Each recipient is stored as a quoted name with its address, and the bare address is
            // also kept in the list of recipient addresses.
            recipients.append(QStringLiteral("\"%1\" <%2>").arg(who, address));
            recipientAddresses.append(address);
        }
        QString text;
        // Words are added until the text holds at least 1000 characters; about one word in twelve
        // ends a sentence with a full stop and a line break.
        while (text.size() < 1000)
            text += zipfWord(words, rng) + (rng.bounded(12) == 0 ? QStringLiteral(".\n") : QStringLiteral(" "));
        const QVariantMap attributes{
            {MetadataItem::kPath, folder + QLatin1Char('/') + name},
            {MetadataItem::kDisplayName, name},
            {MetadataItem::kContentCreationDate, date},
            {MetadataItem::kContentModificationDate, date},
            {MetadataItem::kTitle, subject},
            {MetadataItem::kSubject, subject},
            {MetadataItem::kAuthors, QVariantList{sender}},
            {MetadataItem::kAuthorEmailAddresses, QVariantList{senderAddress}},
            {MetadataItem::kRecipients, recipients},
            {MetadataItem::kRecipientEmailAddresses, recipientAddresses},
            {MetadataItem::kTextContent, text},
        };
        // The key is the same full path stored under kPath.
        store->put(folder + QLatin1Char('/') + name, {i, text.size(), i, i}, attributes);
        // Committing and reopening the transaction after every 10000 items keeps each transaction
        // bounded and shows progress. The commit after the loop closes the last, partial batch.
        if (i % 10000 == 9999) {
            store->commit();
            store->begin();
            std::fprintf(stderr, "\r%d items, %.0f s", i + 1, t.elapsed() / 1000.0);
        }
    }
    store->commit();
    std::fprintf(stderr, "\rbuilt %d items in %.0f s\n", count, t.elapsed() / 1000.0);
}

// Times are in milliseconds, and rows is the count from the last run.
struct Figures
{
    double median = 0, p95 = 0;
    int rows = 0;
};

// Runs the query 30 times over the mail scope and sorts the times. The median is element 15 and
// the 95th percentile is element 28 (30 × 0.95 = 28.5, truncated), the second slowest.
Figures time(SearchStore &store, const QList<SearchStore::Prefilter> &prefilters, int fields)
{
    std::vector<double> ms;
    int rows = 0;
    for (int run = 0; run < 30; ++run) {
        QElapsedTimer t;
        t.start();
        rows = 0;
        store.forEachItem({QStringLiteral("/archive/WQ2/Mail")}, prefilters, fields,
                          [&](const SearchStore::Row &) { return ++rows < 10000; });
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[size_t(ms.size() * 0.95)], rows};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A missing or non-numeric count gives atoi's 0, which is raised to 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                  : QDir::tempPath() + QStringLiteral("/quillmoor-bench-store-%1.sqlite").arg(count);
    // Any existing file is reused as it stands, even if it was built with different contents.
    if (!QFileInfo::exists(path))
        build(path, count);
    auto store = SearchStore::open(path);
    std::printf("store: %s, %.0f MB\n", qPrintable(path), QFileInfo(path).size() / 1e6);

    // Seed 7 rebuilds the vocabulary used by build(), so these terms occur in the store.
    const auto words = vocabulary(20000);
    auto fold = [](const QString &s) { return platform::SearchText::normalize(s); };
    struct Query
    {
        const char *field;
        QString term;
        QList<SearchStore::Prefilter> prefilters;
    };
    const QStringList people{QStringLiteral("people")};
    const QStringList everywhere{QStringLiteral("name"), QStringLiteral("people"), QStringLiteral("other"), QStringLiteral("content")};
    std::vector<Query> queries;
    // Ranks 3, 40 and 900 go from frequent to rarer terms. words[15000], further down, sits in the
    // long tail.
    for (const QString &term : {words[3], words[40], words[900]})
        queries.push_back({"subject", term, {{SearchStore::Index::Substrings, FtsExpression::term(fold(term), false, {QStringLiteral("name")})}}});
    for (const QString term : {QStringLiteral("müller"), QStringLiteral("okafor"), QStringLiteral("firma.de")})
        queries.push_back({"address", term, {{SearchStore::Index::Substrings, FtsExpression::term(fold(term), false, people)}}});
    for (const QString &term : {words[3], words[40], words[900], words[15000]})
        queries.push_back({"everywhere", term, {{SearchStore::Index::Words, FtsExpression::term(fold(term), true, everywhere)}}});
    // The single letter is passed unfolded.
    queries.push_back({"everywhere, one letter", QStringLiteral("k"), {{SearchStore::Index::Words, FtsExpression::term(QStringLiteral("k"), false, everywhere)}}});
    // An empty prefilter list reads every row in the scope, giving the baseline to compare
    // against.
    queries.push_back({"no prefilter (scan)", QString(), {}});

    std::printf("%-24s %-14s %7s | %-22s | %-22s\n", "field", "term", "rows", "ids, paths: median p95",
                "+ attributes: median p95");
    for (const Query &q : queries) {
        // Each query is timed twice: with fields 0 for ids and paths only, and with Attributes for
        // full rows. The row count printed comes from the full run.
        const Figures bare = time(*store, q.prefilters, 0);
        const Figures full = time(*store, q.prefilters, SearchStore::Attributes);
        std::printf("%-24s %-14s %7d | %9.1f ms %7.1f ms | %9.1f ms %7.1f ms\n", q.field, qPrintable(q.term), full.rows,
                    bare.median, bare.p95, full.median, full.p95);
    }
    return 0;
}
