#pragma once
// A message's own PDF in the archive, found by what it records (the message file it was made
// from) rather than by its name: its date and subject may be out of reach, as when the renderer
// failed on the message or its file has gone. It is looked for in the folders where the message's
// job puts its PDF and where its text-based PDF goes (the mailbox folders mirrored under the
// destination, then year and month folders). What a PDF records is read when the run first
// meets it, and again when it is the one looked for.

#include "RenderJob.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

class OwnPdfs
{
public:
    enum class Found {
        None,      // no PDF there records the message file
        Rendered,  // the PDF the renderer made of it
        TextBased, // only its text-based PDF
    };

    // What the archive holds of the message file, placed as the job places it.
    Found find(const QString &messagePath, const RenderJob &job);
    // What the archive holds of the message files of the jobs, each placed as its job places
    // it: the message files (clean paths) of which it holds a PDF, each folder read once.
    QHash<QString, Found> findAll(const std::vector<RenderJob> &jobs);

private:
    // The folders that may hold the PDFs of the jobs' messages.
    static QStringList foldersFor(const std::vector<RenderJob> &jobs);
    // The message file each PDF listed so far records (empty when it records none).
    QHash<QString, QString> recorded_;
};
