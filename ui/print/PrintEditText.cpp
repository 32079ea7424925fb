#include "PrintEditText.h"

#include "object_names.h"
#include "services.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace vdui
{

namespace
{
constexpr int kOrigin = 250; // device units from the page's corner to the first line

// The modeless cancel window: its button sets the abort flag, enables the owner again
// and closes the window.
class PrintCancelBox : public QDialog
{
  public:
    PrintCancelBox(QWidget* owner, bool& aborted) : QDialog(owner), m_owner(owner), m_aborted(aborted)
    {
        setObjectName(QLatin1String(names::kPrintCancel));
        setWindowTitle(owner ? owner->windowTitle() : QStringLiteral("Printing"));
        setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
        auto* layout = new QVBoxLayout(this);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        layout->addWidget(cancel);
        connect(cancel, &QPushButton::clicked, this, [this] { Abort(); });
        // Only the cancel window stays usable while printing: the owner is disabled.
        setEnabled(true);
    }
    void Abort()
    {
        m_aborted = true;
        if (m_owner) m_owner->setEnabled(true);
        Close();
    }
    void Close()
    {
        hide();
        deleteLater();
    }

  private:
    QPointer<QWidget> m_owner;
    bool& m_aborted;
};

// Lets the cancel window work between pages; false once the user aborted.
bool KeepPrinting(const bool& aborted)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !aborted;
}
} // namespace

EditTextLayout LayoutEditText(int pageWidth, int pageHeight, int lineHeight, int averageCharWidth)
{
    // The first line starts kOrigin from the top-left corner; the far sides keep as much.
    EditTextLayout l;
    const int width = pageWidth - 2 * kOrigin, height = pageHeight - 2 * kOrigin;
    if (averageCharWidth > 0 && width > 0) l.charsPerLine = width / averageCharWidth;
    if (lineHeight > 0 && height > 0) l.linesPerPage = height / lineHeight;
    return l;
}

// The pages onto a printer the print dialog set up.
static bool PrintEditTextOn(QPrinter& printer, QWidget* owner, QPlainTextEdit* edit)
{
    QStringList lines;
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    if (edit->document()->isEmpty()) return true;

    const QFontMetrics fm(edit->font(), &printer);
    const int lineHeight = fm.height() + fm.leading();
    const EditTextLayout layout =
        LayoutEditText(printer.width(), printer.height(), lineHeight, fm.averageCharWidth());
    // A page that holds no line (or no character) cannot print the text.
    if (layout.linesPerPage <= 0 || layout.charsPerLine <= 0) return false;
    // Long lines wrap onto the next printed lines: the average width is a first guess,
    // the measured text decides, so wide letters stay inside the margin too.
    const int width = printer.width() - 2 * kOrigin;
    QStringList printed;
    for (const QString& l : lines) {
        QStringView rest(l);
        do {
            qsizetype n = std::min<qsizetype>(layout.charsPerLine, rest.size());
            while (n > 1 && fm.horizontalAdvance(rest.left(n).toString()) > width)
                --n;
            while (n < rest.size() && fm.horizontalAdvance(rest.left(n + 1).toString()) <= width)
                ++n;
            printed << rest.left(n).toString();
            rest = rest.mid(n);
        } while (!rest.isEmpty());
    }
    const int pages = (static_cast<int>(printed.size()) + layout.linesPerPage - 1) / layout.linesPerPage;

    bool aborted = false;
    if (owner) owner->setEnabled(false);
    QPointer<PrintCancelBox> box = new PrintCancelBox(owner, aborted);
    box->show();

    printer.setDocName(owner ? owner->windowTitle() : QString());
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(printer.copyCount(), 1);
    const bool collate = printer.collateCopies();
    bool failed = false;
    QPainter dc;
    if (!dc.begin(&printer)) {
        failed = true;
    } else {
        dc.setFont(QFont(edit->font(), &printer));
        bool first = true;
        auto printPage = [&](int page) {
            if (!first && !printer.newPage()) return false;
            first = false;
            const int start = page * layout.linesPerPage;
            const int end = std::min(start + layout.linesPerPage, static_cast<int>(printed.size()));
            for (int i = start; i < end; ++i)
                dc.drawText(kOrigin, kOrigin + (i - start) * lineHeight + fm.ascent(), printed[i]);
            return true;
        };
        for (int outer = 0; outer < (collate ? copies : 1) && !failed && !aborted; ++outer)
            for (int page = 0; page < pages && !failed && !aborted; ++page)
                for (int inner = 0; inner < (collate ? 1 : copies) && !failed && !aborted; ++inner) {
                    if (!printPage(page))
                        failed = true;
                    else if (!KeepPrinting(aborted))
                        break;
                }
        if (aborted) printer.abort();
        dc.end();
    }
    if (!aborted) {
        if (owner) owner->setEnabled(true);
        if (box) box->Close();
        return !failed;
    }
    return false;
}

bool PrintEditText(QWidget* owner, QPlainTextEdit* edit)
{
    if (!edit) return true;
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dlg(&printer, owner);
    dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dlg.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    printer.setPrintRange(QPrinter::AllPages);
    printer.setCopyCount(1);
    if (Svc().dialogs->Run(dlg) != QDialog::Accepted) return true;
    return PrintEditTextOn(printer, owner, edit);
}

} // namespace vdui
