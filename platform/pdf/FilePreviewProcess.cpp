// Previews made in a helper process whose time and memory are bounded.
#include "FilePreview.h"
#include "HelperProgram.h"

#include <QProcess>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {

namespace {

constexpr char kHelperName[] = "quillmoor-preview-helper";

// Prefers an installed helper beside the running program; otherwise the path compiled in when the
// build defines one, else the bare name for a PATH lookup.
QString helperProgram()
{
#ifdef QUILLMOOR_PREVIEW_HELPER_BUILD_PATH
    return helperProgramPath(kHelperName, QUILLMOOR_PREVIEW_HELPER_BUILD_PATH);
#else
    return helperProgramPath(kHelperName, nullptr);
#endif
}

} // namespace

FilePreview boundedFilePreview(const QString &path, const QSize &maxSize, bool iconMode, const PreviewLimits &limits)
{
    // Empty sizes and types that get no preview return the default result (null image, neither
    // flag set) without starting a process.
    if (maxSize.isEmpty() || !hasPreviewableType(path))
        return {};
    FilePreview gaveUp;
    gaveUp.gaveUp = true;
    // A time allowance of zero or less counts as given up before any process is started.
    if (limits.timeMs <= 0)
        return gaveUp;

    QProcess helper;
    helper.setStandardErrorFile(QProcess::nullDevice());
    // A negative memory allowance becomes 0 here instead of wrapping to a huge unsigned limit.
    const rlim_t memory = rlim_t(std::max<qint64>(limits.memoryBytes, 0));
    // The modifier runs in the child between fork and exec, so the limits bind the helper and
    // never this process.
    helper.setChildProcessModifier([memory] {
        // Only what may be called between fork and exec.
        const rlimit data{memory, memory};
        ::setrlimit(RLIMIT_DATA, &data);
        // A crashing decoder leaves no core file behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // The helper goes with the process that asked.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    helper.start(helperProgram(), {path, QString::number(maxSize.width()), QString::number(maxSize.height()),
                                   QLatin1String(iconMode ? "1" : "0")});
    if (!helper.waitForStarted(limits.timeMs))
        return gaveUp;
    helper.closeWriteChannel();
    // Starting and finishing each get the full timeMs, so with 10000 ms a helper may take up to
    // 20000 ms in all.
    if (!helper.waitForFinished(limits.timeMs)) {
        helper.kill();
        // Waiting after the kill reaps the helper, so no zombie stays behind.
        helper.waitForFinished(-1);
        return gaveUp;
    }
    if (helper.exitStatus() != QProcess::NormalExit)
        return gaveUp; // out of memory, or a crash of the decoders
    // Exit code 0 means a PNG on standard output, 4 an unreadable file, 3 no preview; any other
    // code counts as given up.
    switch (helper.exitCode()) {
    case 0: {
        FilePreview preview;
        preview.image = QImage::fromData(helper.readAllStandardOutput(), "PNG");
        // Output that does not decode as a PNG counts as given up, not as unreadable.
        preview.gaveUp = preview.image.isNull();
        return preview;
    }
    case 4: {
        FilePreview unreadable;
        unreadable.unreadable = true;
        return unreadable;
    }
    case 3:
        return {};
    default:
        return gaveUp;
    }
}

} // namespace platform
