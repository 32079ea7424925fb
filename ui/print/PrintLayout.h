#pragma once
// The printout's layout and texts without painting: the page grid, the areas of a page,
// how many pages a document takes, where each curve's block goes and the texts of the
// header, the file data and a curve's parameters. Tables test these without a printer.
#include "PrintSwitches.h"

#include <QDateTime>
#include <QRect>
#include <QString>

#include <vector>

class CHistogram;
class QPaintDevice;
struct CurveDescriptor;

namespace vdui
{

// A page divided into 200 x 290 units when taller than wide (portrait, by its physical
// size), else 290 x 200; one unit is a whole number of pixels each way.
struct PageGrid {
    bool landscape = false;
    int unitX = 0, unitY = 0; // pixels per unit
    int pageWidthPx = 0, pageHeightPx = 0;
    double pageHeightMm = 0;
    // A rectangle in units (classic right and bottom: one past) as pixels.
    QRect Rect(int left, int top, int right, int bottom) const;
};
PageGrid MakePageGrid(int widthPx, int heightPx, double widthMm, double heightMm);
PageGrid MakePageGrid(const QPaintDevice& device);

enum class PrintArea { FileData, Header, Logo, Comment, Plot, Block1, Block2, Block3, Block4 };
QRect AreaRect(const PageGrid& g, PrintArea area);
// The plot's axes: the plot area less 14 units on every side.
QRect PlotInnerRect(const PageGrid& g);
// The print font's size in tenths of a point (3.5 units high), truncated.
int PrintFontTenths(const PageGrid& g);
// The underline's offset: 4.3 units, truncated to pixels.
int PrintLineOffset(const PageGrid& g);

// A display trace whose block holds a valid curve, and where its block is printed.
struct CurvePlacement {
    int trace = 0;
    int block = 0;
    int page = 2;     // 2 or 3
    int position = 1; // 1..4
};
std::vector<CurvePlacement> PlaceCurveBlocks(const CHistogram& h);
int PrintPageCount(const CHistogram& h, const PrintSwitches& s);

// "Veltrix - Valdorix 470", "TCSPC System" and the software version "major.minor".
QString PrintHeaderText();
// The file data lines that the switches ask for.
QString FileDataText(const PrintSwitches& s, const QString& documentTitle, const QString& fileTime,
                     const QDateTime& now);
// A curve's parameters, one line each, each ending with a line break.
QString PrintCurveInfo(const CurveDescriptor& c);
// The title over a curve block, with the blank line before the parameters.
QString CurveBlockTitle(int trace, int block);

// A text field of a loaded file: up to its first zero, never past its end.
QString FieldString(const char* field, int size);
template <int N> QString FieldString(const char (&field)[N])
{
    return FieldString(field, N);
}

} // namespace vdui
