#pragma once
// Real mail that keeps Quillmoor's renderers at work for a while: copies of a sample message,
// each numbered in its subject.

#include "SearchTestSupport.h"

#include <QDir>
#include <QFile>

namespace realmail {

// Writes count copies of the sample into folder as "<i>.eml"; false when one could not be written.
inline bool writeNumberedCopies(const QString &folder, int count)
{
    QFile sample(QStringLiteral(QUILLMOOR_SAMPLES "/loose/cafe-menu.eml"));
    if (!QDir().mkpath(folder) || !sample.open(QIODevice::ReadOnly))
        return false;
    const QByteArray message = sample.readAll();
    for (int i = 0; i < count; ++i) {
        QByteArray numbered = message;
        numbered.replace("Subject: ", "Subject: " + QByteArray::number(i) + ' ');
        if (!searchtest::writeFile(folder + QStringLiteral("/%1.eml").arg(i), numbered))
            return false;
    }
    return true;
}

} // namespace realmail
