#pragma once
// A GoogleTest fixture over the real vantorel: a temporary folder of the test's own holding the
// private folders of its runs and the messages it writes, and running vantorel there.

#include "VantorelJob.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testsupport {

class VantorelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QFileInfo(vantorelPath()).isExecutable()) << vantorelPath().toStdString();
        environment = environmentUnder(root.path());
    }

    // Runs vantorel on one job (its base64 argument) in the test's environment.
    VantorelRun run(const QString &job, int timeoutMs = 120000) const
    {
        return runVantorel(environment, job, timeoutMs);
    }

    // Writes a message file at a path below the test's mail folder; answers its full path.
    QString writeMessage(const QString &relative, const QByteArray &bytes) const
    {
        const QString path = root.filePath(QStringLiteral("mail/") + relative);
        EXPECT_TRUE(writeFile(path, bytes)) << path.toStdString();
        return path;
    }

    QTemporaryDir root;
    QProcessEnvironment environment;
};

} // namespace testsupport
