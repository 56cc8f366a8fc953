// vantorel: renders the messages of one job into PDFs. Its one argument is the base64 text of
// the job dictionary as a property list; its exit status is the result.

#include "Coding.h"
#include "LineAppend.h"
#include "NetworkGuard.h"
#include "PropertyList.h"
#include "RenderAppDelegate.h"
#include "StrictDecode.h"
#include "SystemLog.h"
#include "TerminationSignals.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// The job dictionary decoded from the argument; none unless it is a dictionary of more than
// one entry.
std::optional<QVariantMap> decodeJob(const char *argument)
{
    const std::optional<QString> text = platform::decodeStrict(QByteArray(argument), "UTF-8");
    if (!text)
        return std::nullopt;
    const std::optional<QVariant> plist = platform::propertyListFromData(dataWithBase64EncodedString(*text));
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap job = plist->toMap();
    if (job.size() <= 1)
        return std::nullopt;
    return job;
}

void seedRandomGenerator()
{
    const double t = RenderAppDelegate::secondsSinceReferenceDate();
    const auto u = uint32_t(uint64_t(int64_t(t)));
    const auto seed = uint32_t(uint64_t(double(u) * 1e9));
    ::srandom(seed);
}

} // namespace

int main(int argc, char **argv)
{
    seedRandomGenerator();

    if (argc <= 1) {
        platform::systemLog(QStringLiteral(
            "too few args passed to Quillmoor renderer. You need to pass an XML plist of a nsdictionary"));
        return RenderAppDelegate::kStatusNoArgument;
    }
    const std::optional<QVariantMap> job = decodeJob(argv[1]);
    if (!job) {
        platform::systemLog(QStringLiteral(
            "wrong argument format to Quillmoor renderer. You need to pass an XML plist of a nsdictionary"));
        return RenderAppDelegate::kStatusBadArgument;
    }

    // No window is ever shown: the off-screen platform unless the caller chose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's sandbox stays on, except as root, where Chromium refuses to start with it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantorel"));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::UserDefaults::setStandardDomain(QStringLiteral("com.brindlewick.vantorel"));

    // Remote content refused for the rest of the job is said once, among the error lines.
    platform::NetworkGuard::onRemoteContentRefused([](const QString &reason) {
        platform::appendLine(STDOUT_FILENO, QStringLiteral("Remote content of the messages is not loaded from here on: %1\n")
                                                .arg(reason)
                                                .toUtf8());
    });

    RenderAppDelegate delegate(*job);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &RenderAppDelegate::applicationWillTerminate);
    platform::onTerminationSignal(&delegate, [&delegate] { delegate.applicationWillTerminate(); });
    QTimer::singleShot(0, &delegate, &RenderAppDelegate::applicationDidFinishLaunching);
    return app.exec();
}
