#pragma once
// The view's time-tagged commands: the dialog, given the app's run and board.

namespace vdui
{

class CValdorixApp;
class CValdorixView;

// Runs the TTTR mode dialog from the view (the view stops its rate timer before and
// returns to histogram mode after).
void RunTTTRModeCommand(CValdorixView& view, CValdorixApp& app);
// The same for the TTTR real-time correlator.
void RunTTTRCorrelationCommand(CValdorixView& view, CValdorixApp& app);

} // namespace vdui
