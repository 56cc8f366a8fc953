// The windows' view of the archiving engine: RenderEmailFolders and its run queue.
#include "ArchiveRuns.h"

#include "QuillmoorSettings.h"
#include "RenderEmailFolders.h"

namespace {

// Forwards each call to the static functions of RenderEmailFolders, or to QuillmoorSettings for
// the chosen destination, and keeps no state of its own.
class EngineRuns : public ArchiveRuns
{
public:
    void render(const QStringList &folders, const QString &destination, bool skipDuplicates) override
    {
        RenderEmailFolders::render(folders, destination, skipDuplicates);
    }
    void cancelAllWait() override { RenderEmailFolders::cancelAllWait(); }
    // The count is the operation count of RenderEmailFolders' queue.
    int runQueueCount() const override { return RenderEmailFolders::opQ().operationCount(); }
    void renderSeveralEmailsNow(const QVariantMap &request) override
    {
        RenderEmailFolders::renderSeveralEmailsNow(request);
    }
    void destinationChosen(const QString &chosenPath, bool skipDuplicates) override
    {
        QuillmoorSettings::destinationChosen(chosenPath, skipDuplicates);
    }
};

} // namespace

std::shared_ptr<ArchiveRuns> engineRuns()
{
    // A function-local static: every call answers the same shared instance, created on the first
    // call.
    static const std::shared_ptr<ArchiveRuns> runs = std::make_shared<EngineRuns>();
    return runs;
}
