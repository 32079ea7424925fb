// The view's printout on the running program: a measured decay printed to PDF in both
// orientations (read back with pdftotext, a page rendered to an image), page range,
// copies and collation, a failing printer, a loaded file's odd values, the screen's plot
// cache left alone, the print preview's buttons and Page Setup on both paths.
#include "CNewPreview.h"
#include "CPageSetupDlg.h"
#include "FileDialogs.h"
#include "PrintLayout.h"
#include "PrintPage.h"
#include "ViewPrinting.h"
#include "object_names.h"
#include "print_support.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace vdui;
using vdtest::PdfJob;
using vdtest::PdfPages;
using vdtest::PrintToPdf;

namespace
{

// Runs the started program, prints through its File menu commands and judges the result by the
// PDF's text, by rendered pixels or by the program's own state. MeasureDecay gives block 0 a real
// curve; tests then change the model h, the view's switches or the shared printer and issue the
// command. Dialog answers wait in a queue, so they are pushed before the command that shows the
// dialog. While the preview is open it is the frame's central widget in the view's place, which is
// how Preview finds it; otherwise Preview returns null.
class PrintTest : public vdtest::StartedProgramTest
{
  protected:
    void SetUp() override
    {
        vdtest::StartedProgramTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        printing = run->Frame()->findChild<ViewPrinting*>();
        ASSERT_NE(printing, nullptr);
    }
    // A short integration on the simulated board into block 0.
    void MeasureDecay()
    {
        // The time is in milliseconds: the printed block reads 0.300 s.
        ASSERT_TRUE(run->StartIntegration(300));
        ASSERT_TRUE(run->RunToEnd());
        ASSERT_TRUE(h->m_CurveValid[0].bValid);
    }
    QString Pdf(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // File Print answered with a PDF job; the PDF's pages.
    QStringList PrintJob(PdfJob job)
    {
        run->services.dialogs.Push(PrintToPdf(job));
        run->Frame()->OnCommand(kIdFilePrint);
        // The command returns when the printout is done, so the file can be read at once. If none
        // was written, pdftotext fails and the list holds one page with RunTool's failure text.
        return PdfPages(job.path);
    }
    CNewPreview* Preview() const { return qobject_cast<CNewPreview*>(run->Frame()->centralWidget()); }

    QTemporaryDir dir;
    ViewPrinting* printing = nullptr;
};

bool Has(const QString& text, const char* part)
{
    return text.contains(QString::fromLatin1(part));
}

TEST_F(PrintTest, PrintCommandsAreEnabled)
{
    for (int id : {kIdFilePrint, kIdFilePrintPreview, kIdFilePageSetup, kIdFilePrintSetup})
        EXPECT_TRUE(run->Frame()->Commands().IsEnabled(id)) << id;
}

TEST_F(PrintTest, MeasuredDecayToPdfPortraitAndLandscape)
{
    MeasureDecay();
    run->Doc()->SetTitle("/home/lab/measurements/december/decay-sample.vhst");
    std::strcpy(h->m_szComment, "Coumarin in ethanol, 405 nm");
    view->m_printSwitches.curveDetails = 1;
    struct Row {
        QPageLayout::Orientation o;
        const char* file;
        const char* size;
    } rows[] = {{QPageLayout::Portrait, "portrait.pdf", "595 x 842 pts (A4)"},
                {QPageLayout::Landscape, "landscape.pdf", "842 x 595 pts (A4)"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        PdfJob job{Pdf(r.file), r.o};
        const QStringList pages = PrintJob(job);
        ASSERT_EQ(pages.size(), 2) << pages.join(QStringLiteral("\n----\n")).toStdString();
        // A4 in points: 210 / 25.4 * 72 = 595 and 297 / 25.4 * 72 = 842, swapped for landscape.
        EXPECT_EQ(vdtest::PdfPageSize(job.path), QString::fromLatin1(r.size));
        // Header and file data repeat on both pages, while the comment and the plot belong to page
        // 1 and the curve blocks to page 2.
        for (const QString& p : pages) {
            EXPECT_TRUE(Has(p, "Veltrix - Valdorix 470")) << p.toStdString();
            EXPECT_TRUE(Has(p, "TCSPC System"));
            EXPECT_TRUE(Has(p, "Software Version"));
            EXPECT_TRUE(Has(p, "Print Date:"));
            EXPECT_TRUE(Has(p, "decay-sample.vhst"));
            EXPECT_TRUE(Has(p, "Date of File:"));
        }
        EXPECT_TRUE(Has(pages[0], "Coumarin in ethanol, 405 nm"));
        EXPECT_TRUE(Has(pages[0], "time/ns")) << pages[0].toStdString();
        EXPECT_FALSE(Has(pages[0], "Display Trace"));
        EXPECT_TRUE(Has(pages[1], "Display Trace 0 (Block 0)")) << pages[1].toStdString();
        EXPECT_TRUE(Has(pages[1], "Measurement Mode = Interactive"));
        EXPECT_TRUE(Has(pages[1], "Submode = Integration"));
        EXPECT_TRUE(Has(pages[1], "Acquisition Time = 0.300 s"));
        EXPECT_TRUE(Has(pages[1], "Stop Reason = Time over"));
        EXPECT_FALSE(Has(pages[1], "Coumarin"));
    }
    EXPECT_TRUE(run->MessageTexts().isEmpty()) << run->MessageTexts().join(QLatin1Char('|')).toStdString();
}

TEST_F(PrintTest, SwitchesOffLeaveOnlyTheDateOfFile)
{
    MeasureDecay();
    std::strcpy(h->m_szComment, "not to be printed");
    view->m_printSwitches.printDate = 0;
    view->m_printSwitches.fileName = 0;
    view->m_printSwitches.comment = 0;
    const QStringList pages = PrintJob({Pdf("off.pdf")});
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(Has(pages[0], "Date of File:"));
    EXPECT_FALSE(Has(pages[0], "Print Date:"));
    // The name is part of the search text because "File:" alone is also found in "Date of File:",
    // which is still printed.
    EXPECT_FALSE(Has(pages[0], "File: Untitled"));
    EXPECT_FALSE(Has(pages[0], "not to be printed"));
}

TEST_F(PrintTest, PageRangeCopiesAndCollation)
{
    MeasureDecay();
    view->m_printSwitches.curveDetails = 1;
    // The page each printed sheet shows: 1 for the plot page, 2 for the curve page.
    auto order = [](const QStringList& pages) {
        std::vector<int> out;
        for (const QString& p : pages)
            out.push_back(p.contains(QStringLiteral("Display Trace")) ? 2 : 1);
        return out;
    };
    struct Row {
        const char* file;
        int copies;
        bool collate;
        // 0 and 0 print all pages. A range past the end is cut off at the last page, so 2 to 9
        // gives page 2 alone. Copies repeat only the pages in the range: page 1 twice is {1, 1}.
        int from, to;
        std::vector<int> sheets;
    } rows[] = {
        {"all.pdf", 1, false, 0, 0, {1, 2}},           {"second.pdf", 1, false, 2, 2, {2}},
        {"beyond.pdf", 1, false, 2, 9, {2}},           {"copies.pdf", 2, false, 0, 0, {1, 1, 2, 2}},
        {"collated.pdf", 2, true, 0, 0, {1, 2, 1, 2}}, {"firstTwice.pdf", 2, true, 1, 1, {1, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        PdfJob job{Pdf(r.file)};
        job.copies = r.copies;
        job.collate = r.collate;
        job.fromPage = r.from;
        job.toPage = r.to;
        EXPECT_EQ(order(PrintJob(job)), r.sheets);
    }
}

// The printed page drawn onto an image of an A4 page at 100 dpi: logo, header, file
// data and the decay in its trace colour inside the axes.
TEST_F(PrintTest, PageRenderedToAnImage)
{
    MeasureDecay();
    // 210 / 25.4 * 100 gives 827 pixels and 297 mm gives 1169. The 3937 dots per metre are the
    // same 100 dpi; without them the image would report another physical size than A4, from which
    // the grid takes its shape.
    QImage page(827, 1169, QImage::Format_RGB32);
    page.setDotsPerMeterX(3937);
    page.setDotsPerMeterY(3937);
    page.fill(Qt::white);
    {
        QPainter dc(&page);
        PrintDocumentPage(dc, printing->Input(), 1);
    }
    const PageGrid g = MakePageGrid(page);
    ASSERT_FALSE(g.landscape);
    auto count = [&page](const QRect& r, auto pred) {
        int n = 0;
        // QRect's right and bottom are inclusive, hence <=. Points off the image are skipped, as
        // the region below the plot is given a full page height and reaches past the lower edge.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (page.rect().contains(x, y) && pred(page.pixel(x, y))) ++n;
        return n;
    };
    const TraceColor c0 = h->m_TraceColor[0];
    const QRgb trace = qRgb(c0.r, c0.g, c0.b);
    // At this size a unit is 4 pixels both ways (827 / 200 and 1169 / 290, truncated), so the
    // inner plot runs from x 136 to 743 and from y 376 to 823.
    const QRect inner = PlotInnerRect(g);
    EXPECT_GT(count(inner, [trace](QRgb p) { return p == trace; }), 200);
    // Outside the plot frame the trace colour appears nowhere.
    const QRect plot = AreaRect(g, PrintArea::Plot);
    EXPECT_EQ(count(QRect(0, plot.bottom() + 1, page.width(), page.height()),
                    [trace](QRgb p) { return p == trace; }),
              0);
    const auto dark = [](QRgb p) { return qGray(p) < 100; };
    EXPECT_GT(count(AreaRect(g, PrintArea::Header), dark), 50);
    EXPECT_GT(count(AreaRect(g, PrintArea::FileData), dark), 50);
    const QRect logo = AreaRect(g, PrintArea::Logo);
    EXPECT_GT(count(logo, [](QRgb p) { return qBlue(p) > 120 && qRed(p) < 80; }), 100);
    // The axes' box is black.
    EXPECT_EQ(count(QRect(inner.left(), inner.top() + 20, 1, 1), dark), 1);
}

TEST_F(PrintTest, PdfPageRenderedWithPdftoppm)
{
    MeasureDecay();
    PdfJob job{Pdf("render.pdf")};
    ASSERT_EQ(PrintJob(job).size(), 1);
    const QImage img = vdtest::RenderPdfPage(job.path, 1, 50, dir.filePath(QStringLiteral("render")));
    ASSERT_FALSE(img.isNull());
    EXPECT_NEAR(img.width(), 413, 2); // A4 at 50 dpi
    EXPECT_NEAR(img.height(), 585, 2);
    // Something other than white lies inside the plot's area.
    int marked = 0;
    // The bounds are in grid units, 40 to 180 of 200 across and 100 to 200 of 290 down. They lie
    // inside the inner plot, which runs from 34 to 186 and from 94 to 206, so the axes' box itself
    // cannot supply the marked pixels.
    for (int y = img.height() * 100 / 290; y < img.height() * 200 / 290; ++y)
        for (int x = img.width() * 40 / 200; x < img.width() * 180 / 200; ++x)
            if (qGray(img.pixel(x, y)) < 200) ++marked;
    EXPECT_GT(marked, 100);
}

// The data cursor reads the screen's trace cache: printing and the preview leave it as
// the screen drew it.
TEST_F(PrintTest, ScreenPlotCacheUnchangedByPrintAndPreview)
{
    MeasureDecay();
    ASSERT_NE(h->m_pPlotCache, nullptr);
    QImage screen(view->FrameRect().size().expandedTo(QSize(400, 300)), QImage::Format_RGB32);
    screen.fill(Qt::white);
    {
        QPainter dc(&screen);
        view->OnDraw(dc, screen.rect());
    }
    const PlotTraceCache& c = h->m_pPlotCache[0];
    ASSERT_GE(c.nFirstIndex, 0);
    ASSERT_GT(c.nPoints, 0);
    // A copy, since c above refers to the live cache and would follow each change.
    const std::vector<PlotTraceCache> before(h->m_pPlotCache, h->m_pPlotCache + kDisplayTraces);
    const int refit = h->m_bAxisRefit;

    ASSERT_EQ(PrintJob({Pdf("cache.pdf")}).size(), 1);
    run->Frame()->OnCommand(kIdFilePrintPreview);
    ASSERT_NE(Preview(), nullptr);
    Preview()->ButtonAt(CNewPreview::kClose)->click();

    for (int t = 0; t < kDisplayTraces; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(h->m_pPlotCache[t].nFirstIndex, before[t].nFirstIndex);
        EXPECT_EQ(h->m_pPlotCache[t].nPoints, before[t].nPoints);
        // Points is an array inside the struct, so the copy has its own and memcmp covers the
        // whole of it, unused entries included.
        EXPECT_EQ(std::memcmp(h->m_pPlotCache[t].Points, before[t].Points, sizeof before[t].Points), 0);
    }
    EXPECT_EQ(h->m_bAxisRefit, refit);
    // Screen coordinates: every point lies within the screen's plot.
    PlotPoint p{};
    // Positions on a high-resolution page run into the thousands; one within the image shows that
    // the cache still holds screen positions.
    h->GetTracePoint(p, 0, c.nFirstIndex);
    EXPECT_LE(p.x, screen.width());
    EXPECT_LE(p.y, screen.height());
}

TEST_F(PrintTest, FailingPrinterGivesOneMessage)
{
    MeasureDecay();
    view->m_printSwitches.curveDetails = 1;
    PdfJob job{QStringLiteral("/nonexistent-folder/for/sure/out.pdf")};
    // The returned pages are ignored, as there is no file to read back. Comparing the whole
    // message list below proves that a job of two pages reports its failed start once, not per
    // page.
    PrintJob(job);
    EXPECT_EQ(run->MessageTexts(), QStringList{QStringLiteral("Failed to start the print job.")});
    EXPECT_FALSE(QFile::exists(job.path));
}

// Values a loaded file may hold: unterminated texts, traces mapped outside the slots,
// inverted and empty axes, more bins than a curve has, a resolution that is no number.
TEST_F(PrintTest, LoadedFilesOddValuesPrintOrAreSkipped)
{
    MeasureDecay();
    // Filled to the last byte with no zero. m_szLineBreak is filled with X, so a reader running
    // from one field into the other would print "ZX", which is looked for below.
    std::memset(h->m_szFileTime, 'Z', sizeof h->m_szFileTime);
    std::memset(h->m_szLineBreak, 'X', sizeof h->m_szLineBreak);
    // 51 words and a last letter fill the comment to its end, with no zero after them.
    const QByteArray words = QByteArray("abcd ").repeated(51) + "e";
    ASSERT_EQ(words.size(), int(sizeof h->m_szComment));
    std::memcpy(h->m_szComment, words.constData(), sizeof h->m_szComment);
    h->m_nNumberOfCurves = 0x42424242; // 'BBBB' right after the comment
    // Traces 1 and 2 point outside the slots and must be missing from the curve page, while trace
    // 3 shows the valid block 5 and must be printed in spite of its odd numbers.
    h->m_DispCurves[1] = {1 << 30, 1};
    h->m_DispCurves[2] = {-7, 1};
    h->m_DispCurves[3] = {5, 1};
    h->m_CurveValid[5].bValid = 1;
    h->m_Curves[5] = h->m_Curves[0];
    h->m_Curves[5].nBins = 1 << 30;
    h->m_Curves[5].dResolution = std::numeric_limits<double>::quiet_NaN();
    h->m_Curves[5].nMode = 77;
    h->m_Curves[5].tRecorded = -2147483647 - 1;
    // The time axis starts above its end, and the count axis has no extent at all: a scale that
    // divides by the range would meet zero.
    h->m_nTimeAxisFrom = 900;
    h->m_nTimeAxisTo = 100;
    h->m_nCountAxisFrom = 5;
    h->m_nCountAxisTo = 5;
    view->m_printSwitches.curveDetails = 1;
    view->m_printSwitches.legend = 1;
    for (QPageLayout::Orientation o : {QPageLayout::Portrait, QPageLayout::Landscape}) {
        for (int log : {0, 1}) {
            h->m_bDispLog = log;
            const QStringList pages = PrintJob({Pdf(log ? "odd-log.pdf" : "odd-lin.pdf"), o});
            ASSERT_EQ(pages.size(), 2);
            QString page1 = pages[0];
            // Blanks and line breaks go, so the 18 letters match even where the text is broken or
            // spaced out.
            page1.remove(QRegularExpression(QStringLiteral("\\s")));
            EXPECT_TRUE(page1.contains(QStringLiteral("DateofFile:") + QString(18, QLatin1Char('Z'))))
                << page1.toStdString();
            EXPECT_FALSE(page1.contains(QStringLiteral("ZX")));
            // The whole comment and nothing of the field after it.
            EXPECT_EQ(pages[0].count(QStringLiteral("abcd")), 51) << pages[0].toStdString();
            EXPECT_TRUE(pages[0].contains(QStringLiteral("abcd e"))) << pages[0].toStdString();
            // Holds as long as page 1 itself prints no capital B; a new label with one would trip
            // this check.
            EXPECT_FALSE(pages[0].contains(QLatin1Char('B')));
            EXPECT_TRUE(Has(pages[1], "Display Trace 0 (Block 0)"));
            EXPECT_TRUE(Has(pages[1], "Display Trace 3 (Block 5)"));
            EXPECT_TRUE(Has(pages[1], "Measurement Mode = 77"));
            EXPECT_TRUE(Has(pages[1], "Resolution = nan ps"));
            EXPECT_FALSE(Has(pages[1], "Display Trace 1"));
            EXPECT_FALSE(Has(pages[1], "Display Trace 2"));
        }
    }
    EXPECT_TRUE(run->MessageTexts().isEmpty());
}

TEST_F(PrintTest, PreviewTakesTheViewsPlaceWithItsButtons)
{
    MeasureDecay();
    view->m_printSwitches.curveDetails = 1;
    h->m_DispCurves[5] = {0, 1}; // five traces on valid blocks: three pages
    // Traces 0 to 3 show blocks 0 to 3 and trace 5 shows block 0 again. Four curve blocks fit a
    // page, so the fifth needs a second curve page: 1 + 2 = 3.
    for (int b : {1, 2, 3}) {
        h->m_CurveValid[b].bValid = 1;
        h->m_Curves[b] = h->m_Curves[0];
    }
    CMainFrame* frame = run->Frame();
    QToolBar* bar = frame->findChild<QToolBar*>(QLatin1String(names::kToolBar));
    // isVisible is false for a child of a window that is not shown, so without this the visibility
    // checks below would say nothing.
    frame->show();
    ASSERT_TRUE(bar->isVisible());

    frame->OnCommand(kIdFilePrintPreview);
    CNewPreview* p = Preview();
    ASSERT_NE(p, nullptr);
    // Hidden is not detached: GetActiveView still returns the view while the preview is the
    // central widget.
    EXPECT_EQ(frame->GetActiveView(), view);
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(bar->isVisible());
    const char* texts[] = {"&Print...", "&Next Page", "Pre&v Page",  "&Two Page",
                           "Zoom &In",  "Zoom &Out",  "Page Set&up", "&Close"};
    for (int b = 0; b < CNewPreview::kButtons; ++b) {
        EXPECT_EQ(p->ButtonAt(b)->text(), QString::fromLatin1(texts[b]));
        EXPECT_FALSE(p->ButtonAt(b)->toolTip().isEmpty());
    }
    EXPECT_EQ(p->PageCount(), 3);
    EXPECT_EQ(frame->statusBar()->currentMessage(), QStringLiteral("Page 1"));
    // The pages as they print: the decay on page 1 (trace 5 shows block 0 over trace 0,
    // so in trace 5's colour), the curve blocks on page 2.
    const TraceColor c0 = h->m_TraceColor[5];
    auto pixels = [](const QImage& img, auto pred) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += pred(img.pixel(x, y)) ? 1 : 0;
        return n;
    };
    EXPECT_GT(pixels(p->PageImage(1), [&](QRgb px) { return px == qRgb(c0.r, c0.g, c0.b); }), 200);
    EXPECT_GT(pixels(p->PageImage(2), [](QRgb px) { return qGray(px) < 100; }), 500);
    EXPECT_FALSE(p->ButtonAt(CNewPreview::kPrev)->isEnabled());
    EXPECT_FALSE(p->ButtonAt(CNewPreview::kZoomOut)->isEnabled());

    // A table of button presses: the page text and what is enabled after each.
    struct Step {
        int button;
        const char* text;
        bool next, prev, zoomIn, zoomOut;
    } steps[] = {
        {CNewPreview::kNext, "Page 2", true, true, true, false},
        {CNewPreview::kTwoPage, "Pages 2-3", false, true, true, false},
        {CNewPreview::kPrev, "Pages 1-2", true, false, true, false},
        {CNewPreview::kZoomIn, "Pages 1-2", true, false, true, true},
        {CNewPreview::kZoomIn, "Pages 1-2", true, false, false, true},
        {CNewPreview::kZoomOut, "Pages 1-2", true, false, true, true},
        {CNewPreview::kTwoPage, "Page 1", true, false, true, true},
    };
    // Each step goes on from the state the last one left. Next goes from page 1 to 2; two pages
    // starting there are 2-3, the end of three, so Next is off; Prev moves back by one to 1-2. Two
    // presses of Zoom In reach the largest of three sizes, one Zoom Out leaves both directions
    // open, and going back to one page keeps the first page and the zoom.
    for (const Step& s : steps) {
        p->ButtonAt(s.button)->click();
        SCOPED_TRACE(p->ButtonAt(s.button)->text().toStdString());
        EXPECT_EQ(frame->statusBar()->currentMessage(), QString::fromLatin1(s.text));
        EXPECT_EQ(p->ButtonAt(CNewPreview::kNext)->isEnabled(), s.next);
        EXPECT_EQ(p->ButtonAt(CNewPreview::kPrev)->isEnabled(), s.prev);
        EXPECT_EQ(p->ButtonAt(CNewPreview::kZoomIn)->isEnabled(), s.zoomIn);
        EXPECT_EQ(p->ButtonAt(CNewPreview::kZoomOut)->isEnabled(), s.zoomOut);
    }
    EXPECT_EQ(p->ButtonAt(CNewPreview::kTwoPage)->text(), QStringLiteral("&Two Page"));

    // A second Print Preview while one shows changes nothing.
    frame->OnCommand(kIdFilePrintPreview);
    // The same pointer means that the running preview was neither replaced nor stacked.
    EXPECT_EQ(Preview(), p);

    p->ButtonAt(CNewPreview::kClose)->click();
    EXPECT_EQ(frame->centralWidget(), view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(frame->statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(run->MessageTexts().isEmpty());
}

TEST_F(PrintTest, PreviewPrintButtonClosesItAndPrints)
{
    MeasureDecay();
    run->Frame()->OnCommand(kIdFilePrintPreview);
    ASSERT_NE(Preview(), nullptr);
    PdfJob job{Pdf("from-preview.pdf")};
    run->services.dialogs.Push(PrintToPdf(job));
    Preview()->ButtonAt(CNewPreview::kPrint)->click();
    EXPECT_EQ(run->Frame()->centralWidget(), view);
    EXPECT_EQ(PdfPages(job.path).size(), 1);
}

TEST_F(PrintTest, PreviewThatCannotStartSaysCommandFailed)
{
    // A page too small for the printout's grid.
    QPrinter& printer = printing->Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    // 20 mm at 72 dpi is 56 pixels, fewer than the 200 and 290 units of the grid, so a unit comes
    // out as 0.
    printer.setResolution(72);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    printer.setPageSize(QPageSize(QSizeF(20, 20), QPageSize::Millimeter));
    run->Frame()->OnCommand(kIdFilePrintPreview);
    EXPECT_EQ(run->MessageTexts(), QStringList{QStringLiteral("Command failed.")});
    EXPECT_EQ(run->Frame()->centralWidget(), view);
    EXPECT_TRUE(run->Frame()->findChildren<CNewPreview*>().isEmpty());
}

// Page Setup from the File menu and from the preview: the boxes show the view's
// switches, OK stores them, Cancel keeps them, Edit Comment edits the file comment.
TEST_F(PrintTest, PageSetupOnBothPaths)
{
    MeasureDecay();
    auto toggle = [](std::vector<int> boxes, int result) {
        // Both arguments are captured by value, because the returned function runs after toggle
        // has ended. A click flips a box, so the result depends on what the dialog showed first.
        return [boxes, result](QDialog& d) {
            auto& dlg = dynamic_cast<CPageSetupDlg&>(d);
            for (int b : boxes)
                dlg.Box(b)->click();
            return result;
        };
    };
    PrintSwitches expect;
    EXPECT_EQ(view->m_printSwitches, expect);
    run->services.dialogs.Push([&](QDialog& d) {
        auto& dlg = dynamic_cast<CPageSetupDlg&>(d);
        const bool shown[6] = {true, true, true, true, false, false};
        for (int b = 0; b < 6; ++b)
            EXPECT_EQ(dlg.Box(b)->isChecked(), shown[b]) << b;
        EXPECT_EQ(dlg.Box(5)->text(), QStringLiteral("Curve Details\n(extra pages, only for shown curves)"));
        // Box 0 starts on and goes off, 4 and 5 start off and go on; they stand for printDate,
        // legend and curveDetails, as the comparison after the command shows.
        return toggle({0, 4, 5}, QDialog::Accepted)(d);
    });
    run->Frame()->OnCommand(kIdFilePageSetup);
    expect.printDate = 0;
    expect.legend = 1;
    expect.curveDetails = 1;
    EXPECT_EQ(view->m_printSwitches, expect);
    // Three boxes are flipped before the dialog is cancelled, so a switch stored at the click
    // instead of on OK would show.
    run->services.dialogs.Push(toggle({1, 2, 3}, QDialog::Rejected));
    run->Frame()->OnCommand(kIdFilePageSetup);
    EXPECT_EQ(view->m_printSwitches, expect);

    // From the preview: the boxes start from the view's switches, the pages follow.
    run->Frame()->OnCommand(kIdFilePrintPreview);
    CNewPreview* p = Preview();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->PageCount(), 2);
    run->services.dialogs.Push([&](QDialog& d) {
        EXPECT_FALSE(dynamic_cast<CPageSetupDlg&>(d).Box(0)->isChecked());
        return toggle({5}, QDialog::Accepted)(d);
    });
    p->ButtonAt(CNewPreview::kPageSetup)->click();
    expect.curveDetails = 0;
    EXPECT_EQ(view->m_printSwitches, expect);
    EXPECT_EQ(p->m_switches.curveDetails, 1); // the copy it started from
    EXPECT_EQ(p->PageCount(), 1);

    // Edit Comment runs the document's comment dialog on either path.
    for (bool fromPreview : {true, false}) {
        SCOPED_TRACE(fromPreview);
        const QString comment =
            fromPreview ? QStringLiteral("from the preview") : QStringLiteral("from the menu");
        // Two dialogs, one inside the other: Page Setup takes this answer and clicks Edit Comment,
        // which shows the comment dialog and takes the next one. Page Setup itself is then
        // cancelled, yet the comment stays, as it was accepted in its own dialog.
        run->services.dialogs.Push([](QDialog& d) {
            dynamic_cast<CPageSetupDlg&>(d).EditCommentButton()->click();
            return int(QDialog::Rejected);
        });
        run->services.dialogs.Push([comment](QDialog& d) {
            auto& c = dynamic_cast<CFileCommentDlg&>(d);
            c.m_strComment = comment;
            c.m_nLength = static_cast<int>(comment.size());
            c.m_bChanged = 1;
            return int(QDialog::Accepted);
        });
        if (fromPreview)
            p->ButtonAt(CNewPreview::kPageSetup)->click();
        else
            run->Frame()->OnCommand(kIdFilePageSetup);
        EXPECT_EQ(QString::fromLatin1(h->m_szComment), comment);
        if (fromPreview) p->ButtonAt(CNewPreview::kClose)->click();
    }
    EXPECT_EQ(view->m_printSwitches, expect);
}

TEST_F(PrintTest, PrintSetupRunsOnTheSharedPrinter)
{
    // Stays null if another kind of dialog appears, and the comparison with the shared printer
    // then fails.
    QPrinter* seen = nullptr;
    run->services.dialogs.Push([&seen](QDialog& d) {
        if (auto* ps = qobject_cast<QPageSetupDialog*>(&d)) {
            seen = ps->printer();
            seen->setPageOrientation(QPageLayout::Landscape);
        }
        return int(QDialog::Accepted);
    });
    run->Frame()->OnCommand(kIdFilePrintSetup);
    EXPECT_EQ(seen, &printing->Printer());
    // Print Setup must leave the resolution at that of a fresh high-resolution printer; a coarser
    // one would give the page grid smaller units.
    EXPECT_EQ(printing->Printer().resolution(), QPrinter(QPrinter::HighResolution).resolution());
    // File Print starts from what Print Setup chose.
    QPrinter* printed = nullptr;
    run->services.dialogs.Push([&printed](QDialog& d) {
        printed = qobject_cast<QAbstractPrintDialog*>(&d)->printer();
        EXPECT_EQ(printed->pageLayout().orientation(), QPageLayout::Landscape);
        // Refused, so nothing is printed; the test only needs to see the printer the dialog was
        // given.
        return int(QDialog::Rejected);
    });
    run->Frame()->OnCommand(kIdFilePrint);
    EXPECT_EQ(printed, &printing->Printer());
}

} // namespace
