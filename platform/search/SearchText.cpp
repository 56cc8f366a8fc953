/*
 * Folds text for searching and splits it into tokens with ICU. fold skips ICU for pure ASCII text;
 * otherwise it decomposes, case folds, strips marks and recomposes. segments finds word-boundary
 * spans with one ICU word iterator per thread, and splits on white space when none can be opened.
 * tokens folds each span, and words and indexText build on tokens, so every caller splits and
 * folds alike.
 */
#include "SearchText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/uversion.h>

#include <memory>

namespace platform {

namespace {

// The result points into text's buffer, so it must not outlive text or be used after text changes.
icu::UnicodeString toIcu(const QString &text)
{
    // Read-only alias of the QString's buffer: no copy.
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// The kana voicing marks are not diacritics to take away: "が" is not "か".
bool isDiacritic(UChar32 c)
{
    return u_charType(c) == U_NON_SPACING_MARK && c != 0x3099 && c != 0x309A;
}

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

QString foldIcu(const QString &text, bool caseInsensitive, bool diacriticInsensitive)
{
    UErrorCode status = U_ZERO_ERROR;
    // Both lookups share one status; if either fails, the input comes back unfolded rather than
    // partly folded.
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;
    // Case folding may compose or decompose ("ǅ", "ΐ"), so folding comes between two
    // decompositions; the marks go after the second.
    icu::UnicodeString work = nfd->normalize(toIcu(text), status);
    if (caseInsensitive) {
        work.foldCase(U_FOLD_CASE_DEFAULT);
        work = nfd->normalize(work, status);
    }
    if (U_FAILURE(status))
        return text;
    // Marks are stripped from the decomposed form, where an accented letter is a base plus
    // separate marks: "Café" decomposes to "Cafe" and U+0301, and dropping the mark leaves "cafe".
    // char32At and U16_LENGTH step by whole code points, so surrogate pairs stay intact.
    if (diacriticInsensitive) {
        icu::UnicodeString bare;
        for (int32_t i = 0; i < work.length();) {
            const UChar32 c = work.char32At(i);
            if (!isDiacritic(c))
                bare.append(c);
            i += U16_LENGTH(c);
        }
        work = bare;
    }
    const icu::UnicodeString composed = nfc->normalize(work, status);
    return fromIcu(U_FAILURE(status) ? work : composed);
}

// Opening a word-break iterator loads its rules and dictionaries: each thread opens one once.
icu::BreakIterator *wordIterator()
{
    // A thread whose open fails keeps a null pointer for its lifetime, and segments then uses its
    // white-space split.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            it.reset();
        return it;
    }();
    return iterator.get();
}

bool isWhiteSpaceOnly(const QString &text, qsizetype start, qsizetype end)
{
    for (qsizetype i = start; i < end; ++i)
        if (!u_isUWhiteSpace(text.at(i).unicode()) && !text.at(i).isSpace())
            return false;
    return true;
}

} // namespace

QString SearchText::normalize(const QString &text)
{
    return fold(text, true, true);
}

QString SearchText::fold(const QString &text, bool caseInsensitive, bool diacriticInsensitive)
{
    if (text.isEmpty())
        return text;
    // ASCII decomposes to itself, has no marks, and its lowercase equals its case folding, so ICU
    // is skipped and diacriticInsensitive changes nothing.
    if (isAscii(text))
        return caseInsensitive ? text.toLower() : text;
    return foldIcu(text, caseInsensitive, diacriticInsensitive);
}

QList<SearchText::Span> SearchText::segments(const QString &text)
{
    QList<Span> result;
    if (text.isEmpty())
        return result;
    icu::BreakIterator *it = wordIterator();
    if (!it) {
        // The loop runs one past the end and treats that position as a space, so the last run is
        // closed: "ab c" gives spans {0,2} and {3,1}.
        qsizetype start = -1;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool space = i == text.size() || text.at(i).isSpace();
            if (space && start >= 0) {
                result.append({start, i - start});
                start = -1;
            } else if (!space && start < 0) {
                start = i;
            }
        }
        return result;
    }
    const icu::UnicodeString source = toIcu(text);
    it->setText(source);
    // Each pair of consecutive boundaries is one segment; ICU offsets are UTF-16 indices into the
    // same buffer, so they index text directly.
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        if (!isWhiteSpaceOnly(text, start, end))
            result.append({start, end - start});
    // Leaves the thread's iterator on an empty text so it keeps no reference to this call's text
    // after returning.
    it->setText(icu::UnicodeString());
    return result;
}

QStringList SearchText::tokens(const QString &text, bool caseInsensitive, bool diacriticInsensitive)
{
    QStringList result;
    for (const Span &span : segments(text)) {
        QString token = fold(text.mid(span.start, span.length), caseInsensitive, diacriticInsensitive);
        if (!token.isEmpty())
            result.append(std::move(token));
    }
    return result;
}

QStringList SearchText::words(const QString &text)
{
    QStringList result;
    for (const QString &token : tokens(text)) {
        // toUcs4 joins surrogate pairs so characters outside the BMP are tested whole; one word
        // character is enough.
        for (char32_t c : token.toUcs4()) {
            if (isWordCharacter(c)) {
                result.append(token);
                break;
            }
        }
    }
    return result;
}

QString SearchText::indexText(const QString &text)
{
    QString result(QLatin1String(""));
    for (const QString &token : tokens(text)) {
        result += token;
        result += QLatin1Char('\n');
    }
    return result;
}

QString SearchText::tokenLayout()
{
    // The first number changes with the rules here.
    return QStringLiteral("2 icu %1 unicode %2").arg(QLatin1String(U_ICU_VERSION), QLatin1String(U_UNICODE_VERSION));
}

bool SearchText::isWordCharacter(char32_t c)
{
    return u_isalnum(UChar32(c)) || u_hasBinaryProperty(UChar32(c), UCHAR_IDEOGRAPHIC)
           || u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

} // namespace platform
