// qpdf: use std::shared_ptr throughout, without its transition warnings.
#define POINTERHOLDER_TRANSITION 4

#include "PdfTextMapping.h"

#include <QFile>
#include <QList>
#include <QMap>
#include <QSet>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <exception>

namespace platform {

namespace {

using CodeMap = QMap<uint, QString>; // glyph code -> the text it stands for

struct Token
{
    enum Kind { Hex, Open, Close, Word } kind;
    QByteArray value;
};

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
    const QByteArray bytes = QByteArray::fromHex(hex);
    QString text;
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(ushort((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]))));
    return text;
}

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
    codeBytes = 2;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].kind != Token::Word)
            continue;
        if (t[i].value == "begincodespacerange" && i + 1 < t.size() && t[i + 1].kind == Token::Hex)
            codeBytes = int(t[i + 1].value.size() / 2);
        if (t[i].value == "beginbfchar") {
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
                if (t[i + 1].kind != Token::Hex || high < low || high - low > 0xFFFF)
                    return false;
                if (t[i + 2].kind == Token::Hex) {
                    QString first = textOfHex(t[i + 2].value);
                    if (first.isEmpty())
                        return false;
                    for (uint code = low; code <= high; ++code) {
                        map.insert(code, first);
                        first[first.size() - 1] = QChar(ushort(first.back().unicode() + 1));
                    }
                    i += 3;
                } else if (t[i + 2].kind == Token::Open) {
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

// Remaps the entries that stand for characters the text does not hold. True when one changed.
bool mend(CodeMap &map, const QString &text, const QSet<uint> &characters)
{
    bool changed = false;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString &shown = it.value();
        const QList<uint> points = shown.toUcs4();
        if (points.isEmpty())
            continue;
        bool allInText = true;
        for (uint p : points)
            allInText = allInText && characters.contains(p);
        if (allInText)
            continue;
        const QString compatible = shown.normalized(QString::NormalizationForm_KC);
        if (compatible != shown && !compatible.isEmpty() && text.contains(compatible)) {
            it.value() = compatible;
            changed = true;
        }
    }
    return changed;
}

} // namespace

bool repairTextMapping(const QString &pdfPath, const QString &text)
{
    const QList<uint> ucs4 = text.toUcs4();
    const QSet<uint> characters(ucs4.begin(), ucs4.end());
    const QByteArray name = QFile::encodeName(pdfPath);
    try {
        QPDF pdf;
        pdf.processFile(name.constData());
        bool changed = false;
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
            if (!parseCMap(data, map, codeBytes) || !mend(map, text, characters))
                continue;
            const QByteArray cmap = writeCMap(map, codeBytes);
            toUnicode.replaceStreamData(cmap.toStdString(), QPDFObjectHandle::newNull(),
                                        QPDFObjectHandle::newNull());
            changed = true;
        }
        if (!changed)
            return true;
        const QByteArray temp = name + ".mapping";
        {
            QPDFWriter writer(pdf, temp.constData());
            writer.setStreamDataMode(qpdf_s_compress);
            writer.write();
        }
        if (std::rename(temp.constData(), name.constData()) != 0) {
            std::remove(temp.constData());
            return false;
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace platform
