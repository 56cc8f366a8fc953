#include "SearchText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>

namespace platform {

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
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

icu::UnicodeString normalizeIcu(const icu::UnicodeString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;
    // Case folding may compose or decompose ("ǅ", "ΐ"), so folding comes between two
    // decompositions; the marks go after the second.
    icu::UnicodeString decomposed = nfd->normalize(text, status);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    decomposed = nfd->normalize(decomposed, status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (!isDiacritic(c))
            bare.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString composed = nfc->normalize(bare, status);
    return U_FAILURE(status) ? bare : composed;
}

// Opening a word-break iterator loads its rules and dictionaries: each thread opens one once.
icu::BreakIterator *wordIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            it.reset();
        return it;
    }();
    return iterator.get();
}

} // namespace

QString SearchText::normalize(const QString &text)
{
    if (text.isEmpty())
        return text;
    return fromIcu(normalizeIcu(toIcu(text)));
}

QStringList SearchText::words(const QString &text)
{
    QStringList result;
    if (text.isEmpty())
        return result;
    const icu::UnicodeString source = toIcu(text);
    icu::BreakIterator *it = wordIterator();
    if (!it) {
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            result.append(normalize(word));
        return result;
    }
    it->setText(source);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (it->getRuleStatus() == UBRK_WORD_NONE) {
            // Spaces and punctuation, unless a letter or digit hides among them (the rules
            // leave some scripts' letters without a word status).
            bool hasLetter = false;
            for (int32_t i = start; i < end && !hasLetter;) {
                const UChar32 c = source.char32At(i);
                hasLetter = u_isalnum(c) || u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC);
                i += U16_LENGTH(c);
            }
            if (!hasLetter)
                continue;
        }
        const QString word = fromIcu(normalizeIcu(icu::UnicodeString(source, start, end - start)));
        if (!word.isEmpty())
            result.append(word);
    }
    it->setText(icu::UnicodeString());
    return result;
}

QString SearchText::indexText(const QString &text)
{
    return words(text).join(QLatin1Char(' '));
}

} // namespace platform
