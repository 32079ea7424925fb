#pragma once
// The histogram plot's painter.
class CHistogram;
struct PlotTraceCache;
class QPainter;
class QRect;

namespace vdui
{

// Draws axes, grid and traces of `h` into frame (the white area with the axis texts) and
// plot (inside the axes), both in the painter's coordinates, and fills the data model's
// trace cache. The screen passes pen width 1, print mode 0, no legend; paper 2, 1, its switch.
void DrawHistogram(CHistogram& h, QPainter& dc, const QRect& frame, const QRect& plot, int penWidth,
                   int printMode, int legend);
// The same into a trace cache of the caller's (kDisplayTraces entries, or null): paper
// keeps its own, so the screen's cache and its refit flag stay as the screen left them.
void DrawHistogram(CHistogram& h, QPainter& dc, const QRect& frame, const QRect& plot, int penWidth,
                   int printMode, int legend, PlotTraceCache* cache);

} // namespace vdui
