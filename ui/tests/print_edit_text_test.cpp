// Printing a plain-text editor's lines to PDF (copies, collation, long lines wrapped, a
// cancelled print dialog, an abort from the cancel window, a page too small for a line)
// and the text viewer.
#include "CViewerDlg.h"
#include "PrintEditText.h"
#include "object_names.h"
#include "print_support.h"
#include "scripted_services.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

using namespace vdui;
using vdtest::PdfJob;
using vdtest::PdfPages;
using vdtest::PrintToPdf;

namespace
{

// Prints the lines of a real QPlainTextEdit with PrintEditText and reads the resulting PDF back as
// text, then checks the viewer dialog on its own. The print dialog is answered from a queue, so a
// test has to push its answer before the call that shows the dialog. PdfPages turns the file into
// one string per page, from which FirstLines derives where the pages start. The editor is a child
// of the owner window and is deleted with it.
class EditTextPrint : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        owner.setWindowTitle(QStringLiteral("Run Log"));
        owner.show();
        edit = new QPlainTextEdit(&owner);
    }
    // Lines "Line 001" ... of n lines.
    void FillLines(int n)
    {
        QStringList lines;
        for (int i = 1; i <= n; ++i)
            lines << QStringLiteral("Line %1").arg(i, 3, 10, QLatin1Char('0'));
        edit->setPlainText(lines.join(QLatin1Char('\n')));
    }
    QString Pdf(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // The first line number on each page of the PDF.
    static std::vector<int> FirstLines(const QStringList& pages)
    {
        std::vector<int> out;
        const QRegularExpression re(QStringLiteral("Line (\\d+)"));
        for (const QString& p : pages) {
            const auto m = re.match(p);
            // A page without a numbered line gives -1, so it keeps its place in the list instead
            // of shifting the pages after it.
            out.push_back(m.hasMatch() ? m.captured(1).toInt() : -1);
        }
        return out;
    }

    ScriptedServices services;
    QTemporaryDir dir;
    QWidget owner;
    QPlainTextEdit* edit = nullptr;
};

TEST_F(EditTextPrint, CopiesAndCollation)
{
    FillLines(150);
    // One copy first, to learn where the pages start.
    PdfJob one{Pdf("one.pdf")};
    services.dialogs.Push(PrintToPdf(one));
    ASSERT_TRUE(PrintEditText(&owner, edit));
    const std::vector<int> starts = FirstLines(PdfPages(one.path));
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[0], 1);
    // Strictly rising starts rule out a page printed twice or out of order in the single copy,
    // which the expected lists below are built from.
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GT(starts[i], starts[i - 1]);
    const QString all = PdfPages(one.path).join(QString());
    for (int i = 1; i <= 150; ++i)
        EXPECT_TRUE(all.contains(QStringLiteral("Line %1").arg(i, 3, 10, QLatin1Char('0')))) << i;

    // With page starts {1, 61, 121}, for example, collated copies give {1, 61, 121, 1, 61, 121}
    // and uncollated ones {1, 1, 61, 61, 121, 121}.
    for (bool collate : {false, true}) {
        SCOPED_TRACE(collate);
        PdfJob job{Pdf(collate ? "collated.pdf" : "copies.pdf")};
        job.copies = 2;
        job.collate = collate;
        services.dialogs.Push(PrintToPdf(job));
        ASSERT_TRUE(PrintEditText(&owner, edit));
        std::vector<int> expect;
        if (collate) {
            expect = starts;
            expect.insert(expect.end(), starts.begin(), starts.end());
        } else {
            for (int s : starts)
                expect.insert(expect.end(), {s, s});
        }
        EXPECT_EQ(FirstLines(PdfPages(job.path)), expect);
    }
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_EQ(services.dialogs.shown.size(), 3u);
}

TEST_F(EditTextPrint, LongLinesWrapWithinTheMargins)
{
    QString longLine;
    for (int i = 0; i < 60; ++i)
        longLine += QStringLiteral("w%1-").arg(i, 2, 10, QLatin1Char('0'));
    edit->setPlainText(QStringLiteral("start\n") + longLine + QStringLiteral("\nlast"));
    PdfJob job{Pdf("wrap.pdf")};
    services.dialogs.Push(PrintToPdf(job));
    ASSERT_TRUE(PrintEditText(&owner, edit));
    const QStringList pages = PdfPages(job.path);
    ASSERT_EQ(pages.size(), 1);
    QString text = pages[0];
    // A wrap adds line ends, and pdftotext's layout mode can add blanks. With all whitespace gone
    // the pieces join up again; this works because longLine itself holds none.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_TRUE(text.contains(longLine)) << pages[0].toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("start")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("last")));
    // Wrapped: the long line covers several printed lines.
    EXPECT_GE(pages[0].count(QLatin1Char('\n')), 4);
}

TEST_F(EditTextPrint, CancelledDialogAndEmptyTextPrintNothing)
{
    FillLines(3);
    // Leaving the dialog with Cancel is no failure: the call returns true, while an abort during
    // printing returns false.
    services.dialogs.Push(QDialog::Rejected);
    EXPECT_TRUE(PrintEditText(&owner, edit));
    edit->clear();
    PdfJob job{Pdf("empty.pdf")};
    services.dialogs.Push(PrintToPdf(job));
    EXPECT_TRUE(PrintEditText(&owner, edit));
    // Empty text still gets its dialog, as the count of two shows, but even an accepted one
    // creates no file.
    EXPECT_FALSE(QFile::exists(job.path));
    EXPECT_EQ(services.dialogs.shown.size(), 2u);
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(EditTextPrint, AbortFromTheCancelWindow)
{
    FillLines(400);
    PdfJob job{Pdf("abort.pdf")};
    services.dialogs.Push(PrintToPdf(job));
    bool ownerDisabledWhilePrinting = false;
    bool clicked = false;
    // Runs at the first chance the printout gives the event loop: after its first page.
    QTimer::singleShot(0, [&] {
        ownerDisabledWhilePrinting = !owner.isEnabled();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(names::kPrintCancel) && w->isVisible())
                if (auto* b = w->findChild<QPushButton*>()) {
                    b->click();
                    clicked = true;
                }
    });
    EXPECT_FALSE(PrintEditText(&owner, edit));
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(ownerDisabledWhilePrinting);
    EXPECT_TRUE(owner.isEnabled());
    // Objects given to deleteLater go away only when control returns to an event loop, which this
    // test body does not do by itself; the explicit call deletes them before the search for a
    // leftover window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == QLatin1String(names::kPrintCancel) && w->isVisible());
    for (QWidget* w : owner.findChildren<QWidget*>())
        EXPECT_FALSE(w->objectName() == QLatin1String(names::kPrintCancel) && w->isVisible());
}

TEST_F(EditTextPrint, PageThatHoldsNoLineIsAFailure)
{
    FillLines(5);
    services.dialogs.Push([this](QDialog& d) {
        // PrintToPdf sets A4, so it has to run before the small page size is set. Even at 1200 dpi
        // 5 mm is about 236 units, less than the two 250-unit margins of the text printout.
        PrintToPdf({Pdf("tiny.pdf")})(d);
        QPrinter* p = qobject_cast<QAbstractPrintDialog*>(&d)->printer();
        p->setPageMargins(QMarginsF(0, 0, 0, 0));
        p->setPageSize(QPageSize(QSizeF(100, 5), QPageSize::Millimeter));
        return int(QDialog::Accepted);
    });
    EXPECT_FALSE(PrintEditText(&owner, edit));
    EXPECT_TRUE(owner.isEnabled());
}

TEST(ViewerDlg, CaptionSizeAndPlainText)
{
    QWidget parent;
    struct Row {
        int w, h;
    } rows[] = {{300, 200}, {0, 0}, {500, 0}};
    // Zero means that the size is not given: 300x200 fixes both sides of the text, 0x0 leaves the
    // dialog as built, and 500x0 gives the width alone.
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
        CViewerDlg dlg(r.w, r.h, QStringLiteral("Release Notes"), &parent);
        // Assigned after construction, so the dialog must take the text over when it is shown. The
        // tags tell plain text from HTML: read as HTML, toPlainText would return the words without
        // them.
        dlg.m_strText = QStringLiteral("<b>not bold</b>\nsecond line");
        const QSize before = dlg.size();
        dlg.show();
        QTextEdit* text = dlg.findChild<QTextEdit*>(QLatin1String(names::kViewerText));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Release Notes"));
        EXPECT_EQ(text->toPlainText(), QStringLiteral("<b>not bold</b>\nsecond line"));
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_FALSE(text->textCursor().hasSelection());
        if (r.w) {
            EXPECT_EQ(text->width(), r.w);
        }
        if (r.h) {
            EXPECT_EQ(text->height(), r.h);
        }
        if (!r.w && !r.h) {
            EXPECT_EQ(dlg.size(), before);
        }
        // The margins around the text stay what they were.
        EXPECT_EQ(dlg.width() - text->width(), 14);
        dlg.close();
    }
}

} // namespace
