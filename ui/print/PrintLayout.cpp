/*
 * Works out where things go on a printed page and builds the texts that go there, without
 * painting. MakePageGrid divides the page into whole-pixel units, and the area, font and line
 * functions derive their sizes from that grid, so one layout serves different printers and both
 * orientations. PlaceCurveBlocks assigns the valid mapped curves to the detail pages, and
 * PrintPageCount counts pages from the same list, so the two must change together.
 */
#include "PrintLayout.h"

#include "CurveTexts.h"
#include "ViewTexts.h"
#include "vdcore/build_version.h"
#include "vdcore/file_version_info.h"
#include "vdcore/histogram.h"

#include <QPaintDevice>

#include <bit>
#include <cstring>
#include <ctime>

namespace vdui
{

namespace
{

// Edges in grid units from the page's top-left corner; right and bottom are exclusive once Rect
// has converted them.
struct AreaUnits {
    int l, t, r, b;
};
// Portrait and landscape, in the order of PrintArea.
constexpr AreaUnits kPortrait[] = {{15, 15, 100, 45},   {100, 15, 172, 45},  {175, 15, 193, 29},
                                   {15, 40, 185, 80},   {20, 80, 200, 220},  {15, 40, 480, 280},
                                   {105, 40, 480, 280}, {15, 160, 480, 280}, {105, 160, 480, 280}};
// Has to keep the same entry order as kPortrait, since AreaRect uses one index for both.
constexpr AreaUnits kLandscape[] = {{15, 10, 70, 40},   {210, 10, 263, 40},  {266, 10, 280, 24},
                                    {80, 10, 210, 40},  {15, 25, 290, 190},  {15, 40, 280, 200},
                                    {83, 40, 280, 200}, {151, 40, 280, 200}, {219, 40, 280, 200}};

// Local date and time by the C library's format (the user's locale when the program set it).
QString LocalTimeText(std::time_t t, const char* format)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[128];
    // strftime returns 0 when the text does not fit, which gives an empty string instead of the
    // undefined buffer.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return QString::fromLocal8Bit(buf, static_cast<qsizetype>(n));
}

} // namespace

QRect PageGrid::Rect(int left, int top, int right, int bottom) const
{
    // QRect takes its bottom-right corner as inclusive, hence the -1: with units of 23 pixels, 15
    // to 100 covers x 345 to 2299, and an area starting at 100 begins at 2300 without overlap.
    return QRect(QPoint(left * unitX, top * unitY), QPoint(right * unitX - 1, bottom * unitY - 1));
}

PageGrid MakePageGrid(int widthPx, int heightPx, double widthMm, double heightMm)
{
    PageGrid g;
    // Millimetres decide, not pixels, as a device may have different resolutions across and down.
    // A square page counts as landscape.
    g.landscape = !(heightMm > widthMm);
    g.pageWidthPx = widthPx;
    g.pageHeightPx = heightPx;
    g.pageHeightMm = heightMm;
    // Integer division leaves the remainder at the right and bottom: 4725 pixels in portrait give
    // units of 23 and 125 pixels over. A page with fewer pixels than units gets unit 0 and empty
    // areas.
    g.unitX = widthPx / (g.landscape ? 290 : 200);
    g.unitY = heightPx / (g.landscape ? 200 : 290);
    return g;
}

PageGrid MakePageGrid(const QPaintDevice& d)
{
    return MakePageGrid(d.width(), d.height(), d.widthMM(), d.heightMM());
}

QRect AreaRect(const PageGrid& g, PrintArea area)
{
    const AreaUnits& a = (g.landscape ? kLandscape : kPortrait)[static_cast<int>(area)];
    return g.Rect(a.l, a.t, a.r, a.b);
}

QRect PlotInnerRect(const PageGrid& g)
{
    const QRect p = AreaRect(g, PrintArea::Plot);
    return p.adjusted(14 * g.unitX, 14 * g.unitY, -14 * g.unitX, -14 * g.unitY);
}

int PrintFontTenths(const PageGrid& g)
{
    // Scales with the page height and truncates: in portrait 290 mm gives 99 and 277 mm gives 94.
    return static_cast<int>(g.pageHeightMm / (g.landscape ? 200.0 : 290.0) * 99.21259842519684);
}

int PrintLineOffset(const PageGrid& g)
{
    return static_cast<int>(4.3 * g.unitY);
}

std::vector<CurvePlacement> PlaceCurveBlocks(const CHistogram& h)
{
    std::vector<CurvePlacement> out;
    for (int trace = 0; trace < kDisplayTraces; ++trace) {
        // The range test must come before the slot is read, because it guards the index.
        const int block = h.m_DispCurves[trace].nMapTo;
        // A loaded file may map a trace anywhere: outside the slots it shows nothing.
        if (block < 0 || block >= kCurveSlots || !h.m_CurveValid[block].bValid) continue;
        // Counts placed curves, not traces, so a skipped trace leaves no gap. The first four go to
        // page 2 at positions 1 to 4; the fifth has n = 4 and starts page 3 at position 1.
        const int n = static_cast<int>(out.size());
        out.push_back({trace, block, n < 4 ? 2 : 3, n % 4 + 1});
    }
    return out;
}

int PrintPageCount(const CHistogram& h, const PrintSwitches& s)
{
    if (!s.curveDetails) return 1;
    // The limits mirror PlaceCurveBlocks: a fifth curve opens page 3, and without curves there is
    // no detail page.
    const std::size_t n = PlaceCurveBlocks(h).size();
    return n >= 5 ? 3 : n >= 1 ? 2 : 1;
}

QString PrintHeaderText()
{
    char buf[24];
    const CFileVersionInfo version(VD_VERSION_TEXT);
    return QStringLiteral("Veltrix - Valdorix 470\nTCSPC System\nSoftware Version ") +
           QString::fromLatin1(version.FormatShort(buf));
}

QString FileDataText(const PrintSwitches& s, const QString& documentTitle, const QString& fileTime,
                     const QDateTime& now)
{
    // Switches that are off leave no blank line, so later lines move up.
    QString text;
    if (s.printDate)
        text +=
            QStringLiteral("Print Date: ") + LocalTimeText(now.toSecsSinceEpoch(), "%c") + QLatin1Char('\n');
    if (s.fileName)
        text += QStringLiteral("File: ") + ShortenPathForDisplay(documentTitle, 20) + QLatin1Char('\n');
    if (s.dateOfFile) text += QStringLiteral("Date of File: ") + fileTime;
    return text;
}

QString CurveBlockTitle(int trace, int block)
{
    return QString::asprintf("Display Trace %1d (Block %1d)\n\n", trace, block);
}

QString FieldString(const char* field, int size)
{
    // A field filled to its last byte has no terminator, so the search stops at size and the whole
    // field is taken. Size must not be negative, as the cast would make it huge.
    const void* end = std::memchr(field, 0, static_cast<std::size_t>(size));
    const int n = end ? static_cast<int>(static_cast<const char*>(end) - field) : size;
    return QString::fromLatin1(field, n);
}

QString PrintCurveInfo(const CurveDescriptor& c)
{
    QStringList l;
    auto line = [&l](const QString& s) { l << s; };
    const HardwareInfo& hw = c.Hardware;
    line(hw.nSyncDivider == 1 ? QStringLiteral("Sync Divider: None")
                              : QString::asprintf("Sync Divider: %1d", hw.nSyncDivider));
    // Kinds other than 1 and 2 print no trigger lines, here and for the input below, so the text's
    // length varies between curves.
    if (hw.nSyncTrigKind == 1) {
        line(QString::asprintf("Sync CFD Zero Cross = %1d mV", hw.nSyncZeroCrossOrEdge));
        line(QString::asprintf("Sync CFD Level = %1d mV", hw.nSyncLevel));
    } else if (hw.nSyncTrigKind == 2) {
        line(QString::asprintf("Sync Tigger Edge = %1d", hw.nSyncZeroCrossOrEdge));
        line(QString::asprintf("Sync Trigger Level = %1d mV", hw.nSyncLevel));
    }
    line(QString::asprintf("Sync Offset = %1d ps", hw.nSyncOffset));
    const InputChannelSettings& in = c.Channel;
    if (in.nTrigKind == 1) {
        line(QString::asprintf("Input CFD Zero Cross = %1d mV", in.nZeroCrossOrEdge));
        line(QString::asprintf("Input CFD Level = %1d mV", in.nLevel));
    } else if (in.nTrigKind == 2) {
        line(QString::asprintf("Input Trigger Edge = %1d", in.nZeroCrossOrEdge));
        line(QString::asprintf("Input Trigger Level = %1d mV", in.nLevel));
    }
    line(QString::asprintf("Input Offset = %1d ps", in.nOffset));
    // A zero time counts as not recorded and drops the line.
    if (c.tRecorded != 0) line(QStringLiteral("Date = ") + LocalTimeText(c.tRecorded, "%x  %X"));
    line(QString::asprintf("Hardware S/N = %07d", hw.nSerial));
    l << PrintedModeLines(c.nMode, c.nSubMode);
    line(QString::asprintf("Offset = %1d ns", c.nOffset));
    line(QString::asprintf("Resolution = %1.0f ps", c.dResolution));
    // Counts the set bits: a mask of binary 1011 prints 3.
    line(QString::asprintf("Active Input Channels = %1d",
                           std::popcount(static_cast<std::uint32_t>(hw.nEnabledMask))));
    // 64 bits: a loaded file may hold the largest channel number.
    line(QString::asprintf("Input Channel = %1lld", static_cast<long long>(c.nChannel) + 1));
    // One test governs both times and the stop reason, so the three show n.a. together. The times
    // are otherwise scaled by 0.001: 12345 prints as 12.345 s.
    const bool na = RunTimesNotApplicable(c.nMode, c.nSubMode);
    line(na ? QStringLiteral("Acquisition Time = n.a.")
            : QString::asprintf("Acquisition Time = %4.3f s", c.nTacq * 0.001));
    line(na ? QStringLiteral("Stop After = n.a.")
            : QString::asprintf("Stop After = %4.3f s", c.nStopAfter * 0.001));
    line(na ? QStringLiteral("Stop Reason = n.a.") : PrintedStopReason(c.nStopReason));
    // This submode prints just the first three parameters, the first as a wavelength; the others
    // print all kScanParams, numbered from 1.
    if (c.nSubMode == 2) {
        line(QString::asprintf("Emission Wavelength = %6.2f nm", c.fParam[0]));
        line(QString::asprintf("Parameter 2 = %5.2f", c.fParam[1]));
        line(QString::asprintf("Parameter 3 = %5.2f", c.fParam[2]));
    } else {
        for (int i = 0; i < kScanParams; ++i)
            line(QString::asprintf("Parameter %d = %5.3f", i + 1, c.fParam[i]));
    }
    line(QString::asprintf("Sync Rate = %3.2e/s", static_cast<double>(c.nSyncRate)));
    line(QString::asprintf("Input Rate = %3.2e/s", static_cast<double>(c.nInputRate)));
    line(QString::asprintf("Histog. Rate = %3.2e/s", static_cast<double>(c.nHistCountRate)));
    line(QString::asprintf("Integ. Count = %3.2e", static_cast<double>(c.nIntegralCount)));
    return l.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace vdui
