#pragma once
// The view's texts and small rules without widgets: readout formats, the
// channel selector's step, the printout's shortened paths, the display rate
// from the settings dialog and the peak readouts of one curve.
#include <QString>

#include <cstdint>

namespace vdui
{

QString RateText(double value);                       // "%3.2e"
QString PeakCountText(std::uint32_t count);           // "%8u", two blanks below 999999999
QString PeakTimeText(double ns, double resolutionPs); // "%9.3f", "%3.2e" from 10000 ps on

// The displayed input after one step d of the selector (0, 1 inputs, 2 the sum)
// on a board with n inputs.
int NextRateChannel(int current, int step, int numChannels);
QString ChannelLabel(int channel);

// Path texts of the printout, with '/' as the separator.
QString PathUpToLevel(const QString& path, int level); // before the level-th separator
QString PathFromLevel(const QString& path, int level); // from the level-th separator on
QString ShortenPathForDisplay(const QString& path, int maximum);

// The display rate in ms from the settings dialog's seconds, rounded to the
// nearest millisecond (0.7 s is 700 ms, not 699).
int DisplayRateMs(double seconds);

// Peak of one curve: the first bin with the largest count, its time and the
// full width at half maximum in ns. Walks at most kHistoBins bins.
struct PeakReadout {
    std::uint32_t count = 0;
    double timeNs = 0;
    double fwhmNs = 0;
};
PeakReadout FindPeak(const std::uint32_t* bins, int nBins, double binNs);

} // namespace vdui
