#pragma once
// How far a run has come: the message files counted before the walk, those met by the walk, and
// whether this is the run's final report.

#include <QMetaType>
#include <QtGlobal>

struct RunProgress
{
    qint64 numberToDo = 0;
    qint64 numberScanned = 0;
    bool done = false;

    friend bool operator==(const RunProgress &, const RunProgress &) = default;
};

Q_DECLARE_METATYPE(RunProgress)
