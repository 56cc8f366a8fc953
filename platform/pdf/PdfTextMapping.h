#pragma once
// Mending how a PDF's glyphs map back to characters (the fonts' ToUnicode maps).
//
// Qt's PDF writer maps every embedded glyph back to the lowest character code that the font
// draws with it. Where a font draws two characters with one glyph, text extraction then gives
// the wrong one: a CJK ideograph comes back as the Kangxi radical that shares its glyph
// ("日" as "⽇"), the letters "fi" as the ligature "ﬁ", "μ" as the micro sign "µ".

#include <QString>

namespace platform {

// Rewrites the ToUnicode maps of the PDF at pdfPath, drawn from `text`: a glyph that maps back to
// a character which `text` does not hold, but whose compatibility form (NFKC) `text` does hold,
// maps back to that form instead. Characters of `text` itself are never remapped. The file is
// replaced atomically, and only when something changed. Answers false when the PDF cannot be read
// or written; true otherwise.
bool repairTextMapping(const QString &pdfPath, const QString &text);

} // namespace platform
