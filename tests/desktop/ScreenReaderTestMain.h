#pragma once
// The main function of a desktop test that plays the screen reader: it listens to quillmoor on the
// accessibility bus and is no accessible program itself; quillmoor runs with a home of its own.

#include "SearchTestSupport.h"

#include <QApplication>
#include <QtTest>

#define SCREEN_READER_TEST_MAIN(TestClass)                                                                             \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        searchtest::usePrivateHome();                                                                                  \
        qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");                                                                 \
        QApplication app(argc, argv);                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
