#pragma once
// The view's continuous-mode command: setup, then the run.

namespace vdui
{

class CValdorixApp;
class CValdorixView;

// Runs the setup dialog on the document's continuous-mode block and, after its OK, the run
// dialog; the data file and its log stay open until the run dialog has closed.
void RunContModeCommand(CValdorixView& view, CValdorixApp& app);

} // namespace vdui
