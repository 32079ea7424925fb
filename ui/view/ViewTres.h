#pragma once
// The TRES scan as the view drives it: one curve per monochromator position. The
// monochromator floor implements it over the module's functions and the frame
// hands it to the view; the view keeps the run's state (running, the TRES phase)
// and does every device step itself.
#include <functional>

class CHistogram;

namespace vdui
{

// The position NextPos moved to.
struct TresPosition {
    int curve = 0;
    float position = 0, param2 = 0, param3 = 0;
};

enum class TresStep {
    None,       // nothing to do this tick (moving, or the scan was ended meanwhile)
    StartCurve, // the module stands at the next position: measure its curve
    Ended,      // the scan is over (finished, stopped, or an error that was shown)
};

class TresScanLink
{
  public:
    virtual ~TresScanLink() = default;
    // Every export was found and the version is accepted.
    virtual bool Bound() const = 0;
    // The Monochromator command: configures the module once, then shows its window.
    virtual void OnMonochromator() = 0;
    // The start checks; on success the document gets the first parameter's range,
    // the device name and the wavelength flag. False: nothing starts (a message
    // said why, where there is one).
    virtual bool CheckStart(CHistogram& h) = 0;
    // A new scan from its first position.
    virtual void Begin() = 0;
    // One tick of the stepping phase. stillRuns tells whether the view's run goes
    // on; a result that comes back after it stopped counts for nothing.
    virtual TresStep Step(TresPosition& next, const std::function<bool()>& stillRuns) = 0;
    // A tick that arrives while the module moves inside NextPos: it only shows
    // where the module is, and starts nothing.
    virtual void NestedTick() = 0;
    // The status during a curve; false ends the scan (its message was shown).
    virtual bool MeasuringStatus(int tacqMs, int secondsToGo) = 0;
    // The user's stop, a close, an error: the module stops scanning (once per scan).
    virtual void Stop() = 0;
    // The run is over.
    virtual void End() = 0;
    // A prompt is on screen.
    virtual bool PromptOpen() const = 0;
};

} // namespace vdui
