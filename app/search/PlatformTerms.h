#pragma once
// The wording of this desktop for texts whose English keys come from elsewhere ("Show in Folder"
// for "Reveal in Finder"), as a translation installed once for the application.

#include <QTranslator>

namespace quillmoor {

class PlatformTerms : public QTranslator
{
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override;

    // Installs the terms into the application, once; nothing without an application object.
    static void install();
};

} // namespace quillmoor
