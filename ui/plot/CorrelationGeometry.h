#pragma once
// The correlation plot's picture as plain numbers: margins, lag and G ticks with their
// labels, the G(0) and B readouts, the curves' screen points and the help lines. The
// control paints what this computes, so tables can test every rule without a screen.
#include <QColor>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace vdui
{

inline constexpr int kCorrMaxPoints = 640;

// Curve colours, frame and text black, grid light grey, background white.
inline const QColor kCorrColourAA{255, 0, 0};
inline const QColor kCorrColourBB{0, 180, 0};
inline const QColor kCorrColourAB{0, 0, 255};
inline const QColor kCorrGridColour{200, 200, 200};

// What the hosting dialog writes before it repaints the plot.
struct CorrelationData {
    double tauResolution = 0; // s, for the export
    double startTime = 0;     // s
    double timeSpan = 0;      // s
    std::uint64_t countA = 0, countB = 0;
    double lag[kCorrMaxPoints] = {};
    double aa[kCorrMaxPoints] = {};
    double bb[kCorrMaxPoints] = {};
    double ab[kCorrMaxPoints] = {};
    int pointCount = 0; // negative after a failed engine set-up
    int xMaxExp = -1, xMinExp = -7;
    float yMax = 5.0f, yMin = -1.0f;
    int idle = 1;
    int grid = 0;
    int showMask = 7; // bit 0 AA, bit 1 BB, bit 2 AB
};

// The sizes of the texts the layout depends on.
struct CorrelationMetrics {
    int wideWidth = 0, wideHeight = 0;   // "00000"
    int digitWidth = 0, digitHeight = 0; // "0"
    int xHeight = 0;                     // "x"
};

// A text at an anchor: right-aligned on its baseline, centred below the anchor, or centred
// on its baseline.
struct CorrText {
    enum Align { RightBaseline, CentreTop, CentreBaseline };
    QPoint at;
    QString text;
    Align align = RightBaseline;
    int colour = -1; // -1 black, else the curve 0 AA, 1 BB, 2 AB
};

struct CorrTick {
    QPoint from, to;      // the tick
    bool grid = false;    // a grey line goes on from its end
    QPoint gridTo;
};

struct CorrelationPicture {
    int left = 0, top = 0, width = 0, height = 0; // the plot rectangle, W and H
    int nY = 6;
    std::vector<CorrTick> ticks;
    std::vector<CorrText> texts;                // labels, readouts, help lines
    std::vector<std::vector<QPoint>> curves[3]; // per curve, its unbroken runs of points
    int Right() const { return left + width; }
    int Bottom() const { return top + height; }
};

// The number of G divisions: the whole range when it lies within 1e-4 of a whole number
// from 3 to 11, else 6.
int CorrelationDivisions(float range);

// G(0) of the three curves: the mean over the points 0..count-2 whose lag lies in
// [1e-7, 1e-6). NaN when no lag lies there.
struct CorrZero {
    double g[3];
    int points = 0;
};
CorrZero CorrelationZero(const CorrelationData& d);
// B of each curve from its G(0): AA by counts A, BB by B, AB by (A + B) / 2, per second
// of the span; 0 for an empty span.
void CorrelationBrightness(const CorrelationData& d, const CorrZero& z, double b[3]);

CorrelationPicture LayoutCorrelation(const CorrelationData& d, QSize client, const CorrelationMetrics& m);

} // namespace vdui
