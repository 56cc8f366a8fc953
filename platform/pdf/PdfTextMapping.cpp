// qpdf: use std::shared_ptr throughout, without its transition warnings.
#define POINTERHOLDER_TRANSITION 4

#include "PdfTextMapping.h"

#include "FileWriting.h"

#include <QFile>
#include <QList>
#include <QMap>
#include <QSet>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QTransform>

#include <exception>

namespace platform {

namespace {

using CodeMap = QMap<uint, QString>; // glyph code -> the text it stands for

// One lexical item of a CMap stream. Hex holds the digits between < and > with whitespace removed.
// Open and Close stand for [ and ] and have an empty value. Word is any other run of characters,
// such as an operator, a number or a name.
struct Token
{
    enum Kind { Hex, Open, Close, Word } kind;
    QByteArray value;
};

// Splits CMap text into tokens and skips whitespace and % comments up to the end of the line. A
// hex string without a closing > stops tokenizing there, and the tokens before it are kept.
QList<Token> tokenize(const QByteArray &data)
{
    QList<Token> tokens;
    int i = 0;
    const int n = data.size();
    while (i < n) {
        const char c = data[i];
        if (c == '%') {
            while (i < n && data[i] != '\n' && data[i] != '\r')
                ++i;
        } else if (c == '<' && i + 1 < n && data[i + 1] != '<') {
            const int end = data.indexOf('>', i + 1);
            if (end < 0)
                break;
            QByteArray hex = data.mid(i + 1, end - i - 1);
            // Whitespace inside a hex string is dropped, so <00 41> yields 0041.
            hex.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
            tokens.append(Token{Token::Hex, hex});
            i = end + 1;
        } else if (c == '[') {
            tokens.append(Token{Token::Open, QByteArray()});
            ++i;
        } else if (c == ']') {
            tokens.append(Token{Token::Close, QByteArray()});
            ++i;
        } else if (QChar::isSpace(uchar(c))) {
            ++i;
        } else {
            const int start = i;
            while (i < n && !QChar::isSpace(uchar(data[i])) && data[i] != '<' && data[i] != '['
                   && data[i] != ']' && data[i] != '%')
                ++i;
            // A lone delimiter that the loop cannot consume, such as the first < of <<, becomes a
            // one-character word, which keeps i advancing.
            if (i == start)
                ++i;
            tokens.append(Token{Token::Word, data.mid(start, i - start)});
        }
    }
    return tokens;
}

// UTF-16BE hex digits as text.
QString textOfHex(const QByteArray &hex)
{
    // Pairs bytes big-endian into UTF-16 units, so 00660069 gives "fi". A trailing odd byte is
    // ignored, and a surrogate pair stays as two units.
    const QByteArray bytes = QByteArray::fromHex(hex);
    QString text;
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(ushort((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]))));
    return text;
}

// The inverse of textOfHex: four uppercase digits per UTF-16 unit, so "fi" gives 00660069.
QByteArray hexOfText(const QString &text)
{
    QByteArray hex;
    for (QChar c : text)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex;
}

// The bfchar and bfrange entries of a ToUnicode CMap; false when it holds something else
// than those (then it is left as it is).
bool parseCMap(const QByteArray &data, CodeMap &map, int &codeBytes)
{
    const QList<Token> t = tokenize(data);
    // Two-byte codes are assumed unless a codespace range says otherwise. The digit count of its
    // first bound sets the width, so <0000> gives 2.
    codeBytes = 2;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].kind != Token::Word)
            continue;
        if (t[i].value == "begincodespacerange" && i + 1 < t.size() && t[i + 1].kind == Token::Hex)
            codeBytes = int(t[i + 1].value.size() / 2);
        if (t[i].value == "beginbfchar") {
            // Reads source and destination pairs up to the first non-hex token, which must be
            // endbfchar. A later entry for a code overwrites an earlier one.
            for (++i; i + 1 < t.size() && t[i].kind == Token::Hex; i += 2) {
                if (t[i + 1].kind != Token::Hex)
                    return false;
                map.insert(t[i].value.toUInt(nullptr, 16), textOfHex(t[i + 1].value));
            }
            if (i >= t.size() || t[i].value != "endbfchar")
                return false;
        } else if (t[i].value == "beginbfrange") {
            for (++i; i + 2 < t.size() && t[i].kind == Token::Hex; ) {
                const uint low = t[i].value.toUInt(nullptr, 16);
                const uint high = t[i + 1].value.toUInt(nullptr, 16);
                // Reversed ranges and ranges of more than 65536 codes are rejected, which also
                // bounds the expansion below.
                if (t[i + 1].kind != Token::Hex || high < low || high - low > 0xFFFF)
                    return false;
                if (t[i + 2].kind == Token::Hex) {
                    QString first = textOfHex(t[i + 2].value);
                    if (first.isEmpty())
                        return false;
                    // A hex destination raises its last UTF-16 unit by one for each code: <0041>
                    // <0043> <0061> maps 0x41, 0x42 and 0x43 to a, b and c.
                    for (uint code = low; code <= high; ++code) {
                        map.insert(code, first);
                        first[first.size() - 1] = QChar(ushort(first.back().unicode() + 1));
                    }
                    i += 3;
                } else if (t[i + 2].kind == Token::Open) {
                    // An array destination gives each code its own text, in order. Entries beyond
                    // high are read but not stored.
                    int j = i + 3;
                    for (uint code = low; j < t.size() && t[j].kind == Token::Hex; ++code, ++j)
                        if (code <= high)
                            map.insert(code, textOfHex(t[j].value));
                    if (j >= t.size() || t[j].kind != Token::Close)
                        return false;
                    i = j + 1;
                } else {
                    return false;
                }
            }
            if (i >= t.size() || t[i].value != "endbfrange")
                return false;
        }
    }
    return true;
}

// Emits the map as a complete ToUnicode CMap with one codespace range covering every code of the
// width. Every entry is written as bfchar, since parseCMap has already expanded the ranges. QMap
// keys come sorted, so codes appear in ascending order, in blocks of at most 100, each padded to
// the codespace width.
QByteArray writeCMap(const CodeMap &map, int codeBytes)
{
    const int digits = codeBytes * 2;
    const QByteArray highest(digits, 'F');
    QByteArray out =
        "/CIDInit /ProcSet findresource begin\n"
        "12 dict begin\n"
        "begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n"
        "/CMapType 2 def\n"
        "1 begincodespacerange\n<" + QByteArray(digits, '0') + "> <" + highest + ">\n"
        "endcodespacerange\n";
    QList<uint> codes = map.keys();
    for (qsizetype start = 0; start < codes.size(); start += 100) {
        const qsizetype count = std::min<qsizetype>(100, codes.size() - start);
        out += QByteArray::number(count) + " beginbfchar\n";
        for (qsizetype k = start; k < start + count; ++k)
            out += '<' + QByteArray::number(codes[k], 16).rightJustified(digits, '0').toUpper()
                + "> <" + hexOfText(map.value(codes[k])) + ">\n";
        out += "endbfchar\n";
    }
    out += "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
    return out;
}

// What the drawing shows for each glyph code of a font: the characters found where the code is
// drawn, with how often each was found.
using Observations = QMap<uint, QMap<QString, int>>;
// The font objects (by object number and generation) and what was seen of their codes.
using FontKey = std::pair<int, int>;

// Reads six numbers from the operands, starting at first; missing or non-numeric ones keep their
// identity values. QTransform's argument order and row-vector convention match PDF's [a b c d e
// f], so the product M * ctm concatenates matrices the way the cm operator does.
QTransform matrixOf(std::vector<QPDFObjectHandle> &operands, size_t first)
{
    double m[6] = {1, 0, 0, 1, 0, 0};
    for (size_t k = 0; k < 6 && first + k < operands.size(); ++k)
        if (operands[first + k].isNumber())
            m[k] = operands[first + k].getNumericValue();
    return QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Follows a page's content stream as far as the places of single glyphs go: the current
// transformation matrix with q/Q/cm, the text matrices with BT/Tm/Td/TD, the font with Tf; at
// every Tj of one glyph code it asks what character lies at the glyph's origin.
class GlyphPlaces : public QPDFObjectHandle::ParserCallbacks
{
public:
    // fonts is the page's /Font resource dictionary, possibly null. characterAt and seen are held
    // by reference and must outlive the object. seen is shared across pages, so its counts
    // accumulate over the whole document.
    GlyphPlaces(int page, QPDFObjectHandle fonts, const CharacterAt &characterAt,
                QMap<FontKey, Observations> &seen)
        : page_(page), fonts_(fonts), characterAt_(characterAt), seen_(seen)
    {
    }

    // qpdf delivers operands before their operator, so they are buffered and cleared at every
    // operator, whether used or not. Operators with the wrong count or type of operands are
    // ignored. TD is handled like Td and only moves the line matrix.
    void handleObject(QPDFObjectHandle object) override
    {
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            stack_.push_back(ctm_);
        } else if (op == "Q") {
            // An unbalanced Q leaves the matrix as it is.
            if (!stack_.empty()) {
                ctm_ = stack_.back();
                stack_.pop_back();
            }
        } else if (op == "cm" && operands_.size() == 6) {
            ctm_ = matrixOf(operands_, 0) * ctm_;
        } else if (op == "BT") {
            tm_ = tlm_ = QTransform();
        } else if (op == "Tm" && operands_.size() == 6) {
            tm_ = tlm_ = matrixOf(operands_, 0);
        } else if ((op == "Td" || op == "TD") && operands_.size() == 2 && operands_[0].isNumber()
                   && operands_[1].isNumber()) {
            tlm_ = QTransform::fromTranslate(operands_[0].getNumericValue(), operands_[1].getNumericValue()) * tlm_;
            tm_ = tlm_;
        } else if (op == "Tf" && operands_.size() == 2 && operands_[0].isName()) {
            // The font is looked up by its resource name. Without a font dictionary it becomes a
            // null handle, which observe skips.
            font_ = fonts_.isDictionary() ? fonts_.getKey(operands_[0].getName()) : QPDFObjectHandle();
        } else if (op == "Tj" && operands_.size() == 1 && operands_[0].isString()) {
            observe(operands_[0].getStringValue());
        }
        operands_.clear();
    }

    // Nothing is pending at the end of a stream.
    void handleEOF() override {}

private:
    void observe(const std::string &bytes)
    {
        // Only strings of one two-byte code: their glyph stands at the text matrix's origin.
        if (bytes.size() != 2 || !font_.isIndirect())
            return;
        const uint code = (uint(uchar(bytes[0])) << 8) | uchar(bytes[1]);
        // The glyph's text-space origin is mapped through the text matrix and then the CTM into
        // user space, the space in which characterAt takes its points.
        const QPointF origin = (tm_ * ctm_).map(QPointF(0, 0));
        const QString found = characterAt_(page_, origin);
        const QPDFObjGen id = font_.getObjGen();
        // Empty answers are not counted. Three calls that find 日 for code 0x1234 leave
        // seen[font][0x1234]["日"] at 3.
        if (!found.isEmpty())
            ++seen_[FontKey(id.getObj(), id.getGen())][code][found];
    }

    // The page index passed on to characterAt.
    int page_;
    QPDFObjectHandle fonts_;
    const CharacterAt &characterAt_;
    QMap<FontKey, Observations> &seen_;
    std::vector<QPDFObjectHandle> operands_;
    // The CTMs saved by q.
    std::vector<QTransform> stack_;
    QTransform ctm_;
    QTransform tm_;
    // The line matrix, which Td offsets; tm_ is reset to it at each line move.
    QTransform tlm_;
    QPDFObjectHandle font_;
};

// True only for one code point above U+FFFF, written as a surrogate pair.
bool isBeyondBasicPlane(const QString &text)
{
    return text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate();
}

// The character found most often where a code is drawn, of equally frequent ones a character that
// is its own compatibility form ("日" before "⽇"); empty when none was found.
QString mostSeen(const QMap<QString, int> &found)
{
    // Only a strictly higher count, or a tie won by an NFKC-stable candidate, replaces the best,
    // so among equally plain ties the first in QMap order stays. In {"⽇": 2, "日": 2}, ⽇ comes
    // first but is not NFKC-stable, so 日 replaces it on the tie.
    QString best;
    int count = 0;
    bool bestIsPlain = false;
    for (auto it = found.begin(); it != found.end(); ++it) {
        const bool plain = it.key().normalized(QString::NormalizationForm_KC) == it.key();
        if (it.value() > count || (it.value() == count && plain && !bestIsPlain)) {
            best = it.key();
            count = it.value();
            bestIsPlain = plain;
        }
    }
    return best;
}

// False for empty text, so an unmapped code never counts as present.
bool allInText(const QString &shown, const QSet<uint> &characters)
{
    const QList<uint> points = shown.toUcs4();
    for (uint p : points)
        if (!characters.contains(p))
            return false;
    return !points.isEmpty();
}

QString compatibilityForm(const QString &text)
{
    return text.normalized(QString::NormalizationForm_KC);
}

// The text a code should map back to, from what it maps to now (`shown`, empty when nothing) and
// from the character found most often where it is drawn (`found`, empty when unknown).
QString mended(const QString &shown, const QString &found, const QString &text,
               const QSet<uint> &characters)
{
    // The candidates are tried in order. First comes a multi-letter compatibility form that the
    // text holds, as ﬁ becomes fi. Next comes an observed character that the text holds. Last
    // comes a single-character compatibility form, as ⽇ becomes 日 when nothing was observed.
    // Otherwise the mapping stays.
    const QString compatible = compatibilityForm(shown);
    const bool shownInText = allInText(shown, characters);
    // A ligature stands for several letters, of which its place shows only the first.
    if (!shown.isEmpty() && !shownInText && compatible != shown && compatible.size() > 1
        && text.contains(compatible))
        return compatible;
    // An observed character replaces a mapped one when the current text is not in the text, or
    // when both share a compatibility form. It fills an unmapped code only when it lies beyond the
    // BMP; a BMP find returns empty, so no entry is added.
    if (!found.isEmpty() && found != shown && allInText(found, characters)) {
        if (shown.isEmpty())
            return isBeyondBasicPlane(found) ? found : shown;
        // Two look-alikes of the text drawn with one glyph: the one drawn most often.
        if (!shownInText || compatibilityForm(found) == compatible)
            return found;
    }
    if (!shown.isEmpty() && !shownInText && compatible != shown && text.contains(compatible))
        return compatible;
    return shown;
}

// Remaps the entries that stand for characters the text does not hold, and adds the entries of
// codes drawn where a character beyond the Basic Multilingual Plane stands. True when one changed.
bool mend(CodeMap &map, const QString &text, const QSet<uint> &characters, const Observations &seen)
{
    // Visits every mapped code and every observed code other than 0, so observed codes without an
    // entry can gain one. An empty or unchanged result leaves the entry alone, so no mapping is
    // ever removed.
    bool changed = false;
    QSet<uint> codes;
    for (auto it = map.begin(); it != map.end(); ++it)
        codes.insert(it.key());
    for (auto it = seen.begin(); it != seen.end(); ++it)
        if (it.key() != 0)
            codes.insert(it.key());
    for (uint code : codes) {
        const QString shown = map.value(code);
        const QString better = mended(shown, mostSeen(seen.value(code)), text, characters);
        if (better != shown && !better.isEmpty()) {
            map.insert(code, better);
            changed = true;
        }
    }
    return changed;
}

} // namespace

// The text's code points go into a set for membership tests. Glyph positions are collected only
// when characterAt is set; without it, mending relies on compatibility forms alone.
bool repairTextMapping(const QString &pdfPath, const QString &text, const CharacterAt &characterAt)
{
    const QList<uint> ucs4 = text.toUcs4();
    const QSet<uint> characters(ucs4.begin(), ucs4.end());
    const QByteArray name = QFile::encodeName(pdfPath);
    try {
        QPDF pdf;
        pdf.processFile(name.constData());
        QMap<FontKey, Observations> seen;
        if (characterAt) {
            std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
            for (size_t i = 0; i < pages.size(); ++i) {
                QPDFObjectHandle resources = pages[i].getAttribute("/Resources", false);
                QPDFObjectHandle fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle();
                GlyphPlaces places(int(i), fonts, characterAt, seen);
                // Each page is parsed with its own font resources, and its counts are added to
                // seen.
                pages[i].parseContents(&places);
            }
        }
        bool changed = false;
        // Only font dictionaries whose ToUnicode entry is a stream are touched; the stream is
        // decoded through its filters before parsing.
        for (QPDFObjectHandle object : pdf.getAllObjects()) {
            if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/Font"))
                continue;
            QPDFObjectHandle toUnicode = object.getKey("/ToUnicode");
            if (!toUnicode.isStream())
                continue;
            const std::shared_ptr<Buffer> buffer = toUnicode.getStreamData(qpdf_dl_generalized);
            const QByteArray data(reinterpret_cast<const char *>(buffer->getBuffer()),
                                  qsizetype(buffer->getSize()));
            CodeMap map;
            int codeBytes = 2;
            const QPDFObjGen id = object.getObjGen();
            // A font is skipped unless its CMap parses fully, uses two-byte codes as observe
            // assumes, and mending changes something. Fonts are matched to their observations by
            // object and generation number, which observe records for indirect fonts only.
            if (!parseCMap(data, map, codeBytes) || codeBytes != 2
                || !mend(map, text, characters, seen.value(FontKey(id.getObj(), id.getGen()))))
                continue;
            const QByteArray cmap = writeCMap(map, codeBytes);
            // Null filter and decode parameters store the new CMap unfiltered; the writer's
            // compress mode then compresses it.
            toUnicode.replaceStreamData(cmap.toStdString(), QPDFObjectHandle::newNull(),
                                        QPDFObjectHandle::newNull());
            changed = true;
        }
        // When nothing changed, the file is left untouched and the call still counts as a success.
        if (!changed)
            return true;
        // The output is built in memory, so a failure before replaceFileContents leaves the file
        // as it was.
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setStreamDataMode(qpdf_s_compress);
        writer.write();
        const std::shared_ptr<Buffer> written = writer.getBufferSharedPointer();
        return replaceFileContents(pdfPath, QByteArrayView(reinterpret_cast<const char *>(written->getBuffer()),
                                                           qsizetype(written->getSize())));
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace platform
