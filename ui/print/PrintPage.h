#pragma once
// One printed page of the document, onto any painter whose device is the page (a
// printer, the preview or an image).
#include "PrintSwitches.h"

#include <QDateTime>
#include <QImage>
#include <QString>

class CHistogram;
class QPainter;

namespace vdui
{

struct PrintInput {
    CHistogram* histogram = nullptr;
    QString documentTitle; // the document's title: the file's full path
    PrintSwitches switches;
    QDateTime now; // the print date
};

// Paints page 1..3 of the document. The plot is drawn into a trace cache of the printout's
// own, so the screen's cache (which the data cursor reads) keeps screen coordinates.
void PrintDocumentPage(QPainter& dc, const PrintInput& in, int page);

// The program's logo, a square picture of side pixels.
QImage PrintLogo(int side);

} // namespace vdui
