// Rendering a view to PDF: the single-page route, the paginated route through a temporary file,
// and the fall-back from a print that wrote nothing.

#include "ViewToPdf.h"
#include "PdfInspect.h"
#include "PrintableView.h"
#include "WebView.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::inspectPdf;
using testsupport::writeTextFile;

namespace {

// A view whose print system writes nothing; its single page is drawn like any widget's.
class SilentPrinterView : public QWidget, public platform::PrintableView
{
public:
    // The 200 by 300 size is what the single-page fallback's PDF page is checked against, in
    // points.
    SilentPrinterView() { resize(200, 300); }
    // Counts the call and reports failure without writing anything, which forces renderViewToPdf
    // onto its single-page route.
    bool printPaginated(const QString &, const QPageLayout &) override
    {
        ++paginatedCalls;
        return false;
    }
    // With singleWorks false the widget printer is never reached, because && stops first, so a
    // test can make both routes fail.
    bool printSinglePage(const QString &path) override
    {
        ++singleCalls;
        return singleWorks && platform::WidgetPrinter(this).printSinglePage(path);
    }
    int paginatedCalls = 0;
    int singleCalls = 0;
    bool singleWorks = true;
};

// Files matching *.temp* left in the folder; every test expects none, whether rendering succeeded
// or failed.
QStringList leftovers(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList({QStringLiteral("*.temp*")}, QDir::Files);
}

// A plain text widget gets one page whose size in points equals its size in pixels, and its text,
// Japanese included, stays extractable.
TEST(RenderViewToPDF, TextViewBecomesOnePageOfItsSize)
{
    QTemporaryDir dir;
    QTextEdit text;
    text.setFrameStyle(0);
    text.resize(500, 750);
    text.setPlainText(QStringLiteral("Fallback text of a message\n受信したメッセージ"));
    const QString pdf = dir.filePath("fallback.pdf");
    // The last argument is false, so no paginated print is asked for.
    platform::renderViewToPdf(&text, pdf, false);
    const auto facts = inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    ASSERT_EQ(facts.pageSizes.size(), 1);
    EXPECT_NEAR(facts.pageSizes[0].width(), 500, 0.5);
    EXPECT_NEAR(facts.pageSizes[0].height(), 750, 0.5);
    EXPECT_TRUE(facts.text.contains("Fallback text of a message")) << facts.text.toStdString();
    EXPECT_TRUE(facts.text.contains(QString::fromUtf8("受信したメッセージ"))) << facts.text.toStdString();
    EXPECT_TRUE(leftovers(dir).isEmpty());
}

TEST(RenderViewToPDF, EmptyPathTouchesNothing)
{
    QTemporaryDir dir;
    SilentPrinterView view;
    // An empty path returns before either print method is called, whichever way the flag is set.
    platform::renderViewToPdf(&view, QString(), true);
    platform::renderViewToPdf(&view, QString(), false);
    EXPECT_EQ(view.paginatedCalls + view.singleCalls, 0);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(RenderViewToPDF, PrintThatWritesNothingFallsBackToOnePage)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("x.pdf");
    // The older file is not a PDF, so inspectPdf succeeding on one 200 by 300 page shows the
    // fallback replaced it.
    writeTextFile(pdf, "an older file");
    SilentPrinterView view;
    platform::renderViewToPdf(&view, pdf, true);
    EXPECT_EQ(view.paginatedCalls, 1);
    EXPECT_EQ(view.singleCalls, 1);
    const auto facts = inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    ASSERT_EQ(facts.pageSizes.size(), 1);
    EXPECT_NEAR(facts.pageSizes[0].width(), 200, 0.5);
    EXPECT_NEAR(facts.pageSizes[0].height(), 300, 0.5);
    EXPECT_TRUE(leftovers(dir).isEmpty());
}

// When both routes fail, the older file at the path is removed too, so nothing stale is left under
// the PDF's name.
TEST(RenderViewToPDF, FailingBothRoutesLeavesNoOlderFile)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("x.pdf");
    writeTextFile(pdf, "an older file");
    SilentPrinterView view;
    view.singleWorks = false;
    platform::renderViewToPdf(&view, pdf, true);
    EXPECT_FALSE(QFileInfo::exists(pdf));
    EXPECT_TRUE(leftovers(dir).isEmpty());
}

TEST(RenderViewToPDF, TallWebPageIsPaginatedOnTheDefaultPaper)
{
    QTemporaryDir dir;
    writeTextFile(dir.filePath("tall.html"),
                  "<html><body style=\"margin:0\"><p>First words</p><div style=\"height:5000px\"></div>"
                  "<p>Last words</p></body></html>");
    platform::WebView view;
    ASSERT_TRUE(view.loadAndWait(QUrl::fromLocalFile(dir.filePath("tall.html")), 30000));
    const QString pdf = dir.filePath("tall.pdf");
    writeTextFile(pdf, "an older file");
    // With pagination asked for, a web view takes the paginated route. Every page matches the full
    // paper of defaultPrintPageLayout, margins included, and the first and last words both survive
    // the split.
    platform::renderViewToPdf(&view, pdf, true);
    const auto facts = inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    ASSERT_GT(facts.pageSizes.size(), 2);
    const QSizeF paper = platform::defaultPrintPageLayout().fullRect(QPageLayout::Point).size();
    for (const QSizeF &s : facts.pageSizes) {
        EXPECT_NEAR(s.width(), paper.width(), 1);
        EXPECT_NEAR(s.height(), paper.height(), 1);
    }
    EXPECT_TRUE(facts.text.contains("First words"));
    EXPECT_TRUE(facts.text.contains("Last words"));
    EXPECT_TRUE(leftovers(dir).isEmpty());
}

} // namespace
