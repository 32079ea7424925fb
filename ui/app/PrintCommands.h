#pragma once
// The print commands of the File menu: Print, Print Preview, Page Setup and Print Setup.
namespace vdui
{

class CMainFrame;
class CValdorixView;
class CommandTable;

// Routes the print commands to the view's printing, which the frame owns.
void AddPrintCommands(CommandTable& table, CMainFrame& frame, CValdorixView* view);

} // namespace vdui
