#pragma once
// The view's printing: Print (page range, copies), Print Setup, Page Setup and the print
// preview, all on one printer at high resolution that lives as long as the main window.
#include "CNewPreview.h"
#include "PrintPage.h"

#include <QObject>
#include <QPointer>
#include <QPrinter>

#include <memory>

class QMainWindow;

namespace vdui
{

class CNewPreview;
class CValdorixView;

class ViewPrinting : public QObject
{
    Q_OBJECT
  public:
    ViewPrinting(QMainWindow& frame, CValdorixView* view);
    ~ViewPrinting() override;

    QPrinter& Printer() { return m_printer; }
    // What a page is printed from, now.
    PrintInput Input() const;
    int PageCount() const;

    // File Print: the print dialog with the page range and copies, then the pages.
    void OnFilePrint();
    // Prints the chosen pages and copies on the printer; a printer that fails gives one
    // message and false.
    bool PrintJob(QPrinter& printer);
    void OnPrintSetup();
    // Page Setup from the File menu: the view's switches.
    void OnPageSetup();
    // The preview in the view's place; "Command failed." when it cannot start.
    void OnPrintPreview();
    void ClosePreview();
    CNewPreview* Preview() const { return m_preview; }

  private:
    // The pages of the job's range, copies and collation onto an open painter.
    bool PrintPages(QPainter& dc, QPrinter& printer);
    void PreviewPageSetup();
    void EditComment();
    bool PageFitsGrid(QPrinter& printer) const;
    void FailMessage(const QString& text);

    QMainWindow& m_frame;
    CValdorixView* m_view;
    QPrinter m_printer{QPrinter::HighResolution};
    QPointer<CNewPreview> m_preview;
    QPointer<CNewPreview> m_closing; // closed, waiting to be deleted
    QList<QWidget*> m_hiddenBars;
};

} // namespace vdui
