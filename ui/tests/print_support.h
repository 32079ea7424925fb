#pragma once
// What the print tests share: a scripted print dialog that prints to a PDF file, the
// PDF's text and pages (pdftotext) and a page rendered to an image (pdftoppm).
#include <QAbstractPrintDialog>
#include <QImage>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QStringList>

#include <functional>

namespace vdtest
{

struct PdfJob {
    QString path;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    int copies = 1;
    bool collate = false;
    int fromPage = 0, toPage = 0; // 0: all pages
};

// The answer of a print dialog: the dialog's printer set to the job, then OK.
inline std::function<int(QDialog&)> PrintToPdf(const PdfJob& job)
{
    return [job](QDialog& d) {
        auto* pd = qobject_cast<QAbstractPrintDialog*>(&d);
        if (!pd) return int(QDialog::Rejected);
        QPrinter* p = pd->printer();
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(job.path);
        p->setPageSize(QPageSize(QPageSize::A4));
        p->setPageOrientation(job.orientation);
        p->setCopyCount(job.copies);
        p->setCollateCopies(job.collate);
        if (job.fromPage > 0) {
            p->setPrintRange(QPrinter::PageRange);
            p->setFromTo(job.fromPage, job.toPage);
        } else {
            p->setPrintRange(QPrinter::AllPages);
        }
        return int(QDialog::Accepted);
    };
}

inline QString RunTool(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return QStringLiteral("<%1 failed>").arg(tool);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of each page of a PDF file.
inline QStringList PdfPages(const QString& pdf)
{
    QStringList pages =
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")})
            .split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

// "Page size: w x h pts" of the first page, as "w x h".
inline QString PdfPageSize(const QString& pdf)
{
    for (const QString& l : RunTool(QStringLiteral("pdfinfo"), {pdf}).split(QLatin1Char('\n')))
        if (l.startsWith(QStringLiteral("Page size:"))) return l.mid(10).trimmed();
    return {};
}

// Page `page` of a PDF rendered at dpi into a PNG at pngBase + ".png"; the image.
inline QImage RenderPdfPage(const QString& pdf, int page, int dpi, const QString& pngBase)
{
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                         QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                         QString::number(page), QStringLiteral("-singlefile"), pdf, pngBase});
    return QImage(pngBase + QStringLiteral(".png"));
}

} // namespace vdtest
