#pragma once
// Mending how a PDF's glyphs map back to characters (the fonts' ToUnicode maps).
//
// Qt's PDF writer maps every embedded glyph back to the lowest character code that the font
// draws with it. Where a font draws two characters with one glyph, text extraction then gives
// the wrong one: a CJK ideograph comes back as the Kangxi radical that shares its glyph
// ("日" as "⽇"), the letters "fi" as the ligature "ﬁ", "μ" as the micro sign "µ".

//
// Qt also leaves glyphs of characters beyond the Basic Multilingual Plane ("𠮷", emoji) without
// any mapping, so that they vanish from extracted text.

#include <QPointF>
#include <QString>

#include <functional>

namespace platform {

// The character (one code point, as text) that the drawing put at a point of a page (PDF user
// space, points from the lower left corner), or empty when it cannot tell.
using CharacterAt = std::function<QString(int pageIndex, const QPointF &point)>;

// Rewrites the ToUnicode maps of the PDF at pdfPath, drawn from `text`. A glyph that maps back to
// a character which `text` does not hold maps back instead to its compatibility form (NFKC) when
// `text` holds that ("日" for "⽇", "fi" for "ﬁ"), else to the character that characterAt finds
// where the glyph is drawn. A glyph without mapping gets the character found where it is drawn
// when that lies beyond the Basic Multilingual Plane. Characters of `text` itself are never
// remapped. The file is replaced atomically, and only when something changed. Answers false when
// the PDF cannot be read or written; true otherwise.
bool repairTextMapping(const QString &pdfPath, const QString &text,
                       const CharacterAt &characterAt = {});

} // namespace platform
