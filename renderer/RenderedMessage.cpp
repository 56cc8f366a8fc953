#include "RenderedMessage.h"

#include "LineAppend.h"
#include "MailMessage.h"
#include "Platform.h"

#include <atomic>
#include <unistd.h>

namespace {

std::atomic<int> failedMessages{0};

} // namespace

RenderedMessage::RenderedMessage() : job(std::make_shared<const RenderJob>()) {}
RenderedMessage::~RenderedMessage() = default;

void RenderedMessage::writeToErrorFile(const QString &message) const
{
    // One write, so that lines of processes sharing the log file do not interleave; on a full
    // disk the line is left out whole.
    platform::appendLine(STDOUT_FILENO, (message + QLatin1Char('\n')).toUtf8());
}

void RenderedMessage::setDestinationPDF(const QString &path)
{
    const std::lock_guard<std::mutex> guard(reportMutex_);
    destinationPDF = path;
}

void RenderedMessage::forgetPaths()
{
    const std::lock_guard<std::mutex> guard(reportMutex_);
    ended_ = true;
    destinationPDF.clear();
    itemPath.clear();
}

void RenderedMessage::noteFailure(const QString &reason)
{
    const std::lock_guard<std::mutex> guard(reportMutex_);
    failLocked(reason);
}

void RenderedMessage::noteEnded()
{
    const std::lock_guard<std::mutex> guard(reportMutex_);
    ended_ = true;
}

void RenderedMessage::giveUp(const QString &reason)
{
    const std::lock_guard<std::mutex> guard(reportMutex_);
    if (!ended_)
        failLocked(reason);
}

void RenderedMessage::failLocked(const QString &reason)
{
    if (failed)
        return;
    failed = true;
    failureReason = reason;
    failedMessages.fetch_add(1);
    // A message refused before its PDF is known names no PDF.
    const QString pdf = destinationPDF.isEmpty() ? QStringLiteral("a PDF") : destinationPDF;
    writeToErrorFile(QStringLiteral("Could not render %1 into %2: %3").arg(itemPath, pdf, reason));
}

int RenderedMessage::failedCount()
{
    return failedMessages.load();
}
