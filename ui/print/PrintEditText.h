#pragma once
// Prints the lines of a plain-text editor: the print dialog (copies and collation), a small
// window whose button cancels, and the pages. No command of the program calls it yet.
class QPlainTextEdit;
class QWidget;

namespace vdui
{

// How the lines of a text fit on a page of the printer.
struct EditTextLayout {
    int charsPerLine = 0;
    int linesPerPage = 0;
};
EditTextLayout LayoutEditText(int pageWidth, int pageHeight, int lineHeight, int averageCharWidth);

// True when printed, when the print dialog was cancelled or when there is nothing to
// print; false when a page could not be started or ended, no line fits a page or the
// user aborted. The owner is disabled while the pages print.
bool PrintEditText(QWidget* owner, QPlainTextEdit* edit);

} // namespace vdui
