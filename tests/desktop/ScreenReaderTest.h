#pragma once
// What the desktop tests that play the screen reader share: they listen to quillmoor on the
// accessibility bus and are no accessible programs themselves; quillmoor runs with a home of its
// own and joins the accessibility bus.

#include "SearchTestSupport.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QtTest>

namespace screenreader {

// Starts the quillmoor program at `program` as an accessible program, its standard error passed
// on; false when it did not start.
inline bool startAccessible(QProcess &quillmoor, const QString &program)
{
    quillmoor.setProgram(program);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    quillmoor.setProcessEnvironment(environment);
    quillmoor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quillmoor.start();
    return quillmoor.waitForStarted();
}

} // namespace screenreader

#define SCREEN_READER_TEST_MAIN(TestClass)                                                                             \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        searchtest::usePrivateHome();                                                                                  \
        qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");                                                                 \
        QApplication app(argc, argv);                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
