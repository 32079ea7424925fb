/*
 * Runs printing, page setup and the print preview for the view, all from the one printer member,
 * so what a dialog sets there holds for the next job. The switches live in the view, and Input()
 * gathers them with the document anew at each call. A print goes from the dialog through PrintJob
 * to PrintPages, which paints page by page. The preview takes the view's place as the frame's
 * central widget until ClosePreview puts the view back.
 */
#include "ViewPrinting.h"

#include "CNewPreview.h"
#include "CPageSetupDlg.h"
#include "CValdorixView.h"
#include "PrintLayout.h"
#include "services.h"
#include "vdcore/document.h"
#include "vdcore/ui_host.h"

#include <QMainWindow>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QStatusBar>
#include <QToolBar>

namespace vdui
{

ViewPrinting::ViewPrinting(QMainWindow& frame, CValdorixView* view) : m_frame(frame), m_view(view)
{
    m_printer.setDocName(QStringLiteral("Valdorix"));
}

ViewPrinting::~ViewPrinting()
{
    // The previews paint the pages this printer holds: they go first.
    delete m_preview.data();
    delete m_closing.data();
}

// A null histogram in the result means there is no view or no document, and callers test for that.
// The histogram is the document's own, not a copy.
PrintInput ViewPrinting::Input() const
{
    PrintInput in;
    CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    if (!doc) return in;
    in.histogram = &doc->m_Histogram;
    in.documentTitle = QString::fromStdString(doc->GetTitle());
    in.switches = m_view->m_printSwitches;
    in.now = QDateTime::currentDateTime();
    return in;
}

int ViewPrinting::PageCount() const
{
    const PrintInput in = Input();
    return in.histogram ? PrintPageCount(*in.histogram, in.switches) : 1;
}

void ViewPrinting::FailMessage(const QString& text)
{
    MessageRequest r;
    r.owner = &m_frame;
    r.caption = QStringLiteral("Valdorix");
    r.text = text;
    r.buttons = vdcore::kMsgOk;
    r.icon = vdcore::kMsgIconExclamation;
    Svc().messages->Show(r, {});
}

// Units are whole pixels, so a page smaller than the grid gives 0 in one direction and can't be
// laid out.
bool ViewPrinting::PageFitsGrid(QPrinter& printer) const
{
    const PageGrid g = MakePageGrid(printer);
    return g.unitX > 0 && g.unitY > 0;
}

void ViewPrinting::OnFilePrint()
{
    if (!Input().histogram) return;
    QPrintDialog dlg(&m_printer, &m_frame);
    dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dlg.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    // The limits must be set before the dialog runs, as they bound the range the user can enter.
    dlg.setMinMax(1, PageCount());
    if (Svc().dialogs->Run(dlg) != QDialog::Accepted) return;
    PrintJob(m_printer);
}

bool ViewPrinting::PrintJob(QPrinter& printer)
{
    if (!Input().histogram) return false;
    QPainter dc;
    // The grid is tested first, so no job is begun for a page that would stay empty.
    if (!PageFitsGrid(printer) || !dc.begin(&printer)) {
        FailMessage(QStringLiteral("Failed to start the print job."));
        return false;
    }
    const bool ok = PrintPages(dc, printer);
    // Abort comes before end(), which would otherwise complete the job with the pages painted so
    // far.
    if (!ok) printer.abort();
    dc.end();
    if (!ok) FailMessage(QStringLiteral("The printer failed while printing."));
    return ok;
}

bool ViewPrinting::PrintPages(QPainter& dc, QPrinter& printer)
{
    // Taken once for the whole job, so that every page carries the same print date.
    const PrintInput in = Input();
    const int count = PrintPageCount(*in.histogram, in.switches);
    int from = 1, to = count;
    // A fromPage of 0 means no range was set. With 3 pages in the document, a range of 2 to 9
    // prints 2 and 3.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::max(printer.fromPage(), 1);
        to = std::min(std::max(printer.toPage(), from), count);
    }
    // A printer that makes the copies itself gets each page once.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(printer.copyCount(), 1);
    const bool collate = printer.collateCopies();
    bool first = true;
    // Only one of the outer and inner loops repeats. Two copies of pages 1 and 2 come out as 1, 2,
    // 1, 2 when collated, else as 1, 1, 2, 2.
    for (int outer = 0; outer < (collate ? copies : 1); ++outer) {
        for (int page = from; page <= to; ++page) {
            for (int inner = 0; inner < (collate ? 1 : copies); ++inner) {
                // begin() has already opened the first page, so a new one is asked for only before
                // the later ones.
                if (!first && !printer.newPage()) return false;
                first = false;
                PrintDocumentPage(dc, in, page);
                if (printer.printerState() == QPrinter::Error) return false;
            }
        }
    }
    return true;
}

void ViewPrinting::OnPrintSetup()
{
    QPageSetupDialog dlg(&m_printer, &m_frame);
    Svc().dialogs->Run(dlg);
}

void ViewPrinting::EditComment()
{
    if (CValdorixDoc* doc = m_view ? m_view->GetDocument() : nullptr) doc->OnEditFileComment();
}

void ViewPrinting::OnPageSetup()
{
    if (!m_view) return;
    // The dialog works on a copy, which reaches the view only when accepted. The comment is edited
    // in the document itself and doesn't depend on that.
    PrintSwitches s = m_view->m_printSwitches;
    if (RunPageSetup(
            s, [this] { EditComment(); }, &m_frame))
        m_view->m_printSwitches = s;
}

void ViewPrinting::OnPrintPreview()
{
    if (m_preview) return;
    if (!m_view || !Input().histogram || !PageFitsGrid(m_printer)) {
        FailMessage(QStringLiteral("Command failed."));
        return;
    }
    // The paper size is fixed when the preview opens, while the pages and their count are asked
    // for at each call and so follow changed switches.
    auto* preview = new CNewPreview(
        m_printer.pageLayout().paintRect(QPageLayout::Millimeter).size(),
        [this](QPainter& dc, int page) { PrintDocumentPage(dc, Input(), page); },
        [this] { return PageCount(); });
    m_preview = preview;
    preview->m_switches = m_view->m_printSwitches;
    connect(preview, &CNewPreview::pageText, this,
            [this](const QString& t) { m_frame.statusBar()->showMessage(t); });
    connect(preview, &CNewPreview::closeClicked, this, &ViewPrinting::ClosePreview);
    connect(preview, &CNewPreview::pageSetupClicked, this, &ViewPrinting::PreviewPageSetup);
    connect(preview, &CNewPreview::printClicked, this, [this] {
        ClosePreview();
        OnFilePrint();
    });
    // The view stays the frame's child, hidden, while the preview takes its place.
    QWidget* view = m_frame.takeCentralWidget();
    // takeCentralWidget gives up ownership without deleting the view, so it needs the frame as its
    // parent again. Left in place, it would be deleted by setCentralWidget.
    if (view) {
        view->setParent(&m_frame);
        view->hide();
    }
    m_hiddenBars.clear();
    // Only bars visible now are remembered, so that closing the preview doesn't show one the user
    // had hidden.
    for (QToolBar* bar : m_frame.findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        if (bar->isVisible()) {
            bar->hide();
            m_hiddenBars << bar;
        }
    m_frame.setCentralWidget(preview);
    preview->Refresh();
}

void ViewPrinting::PreviewPageSetup()
{
    if (!m_preview || !m_view) return;
    m_preview->m_switches = m_view->m_printSwitches;
    PrintSwitches s = m_preview->m_switches;
    if (!RunPageSetup(
            s, [this] { EditComment(); }, &m_frame))
        return;
    // The pages are painted from the view's switches, so these must be stored before the preview
    // refreshes.
    m_view->m_printSwitches = s;
    m_view->OnUpdate(nullptr);
    m_preview->Refresh();
}

void ViewPrinting::ClosePreview()
{
    if (!m_preview) return;
    // Deleted once the button that closed it has returned; until then it stays hidden
    // and paints nothing from the printer's pages.
    CNewPreview* preview = m_preview;
    // Cleared at once, so Preview() gives null and a new preview can open while the old one awaits
    // deletion. It is also taken out of the frame before the view goes back, as setCentralWidget
    // would delete it while its own signal is still being handled.
    m_preview = nullptr;
    m_frame.takeCentralWidget();
    preview->hide();
    preview->setParent(&m_frame);
    preview->deleteLater();
    m_closing = preview;
    if (m_view) {
        m_frame.setCentralWidget(m_view);
        m_view->show();
    }
    for (QWidget* bar : m_hiddenBars)
        bar->show();
    m_hiddenBars.clear();
    m_frame.statusBar()->clearMessage();
}

} // namespace vdui
