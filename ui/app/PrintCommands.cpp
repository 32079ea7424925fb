#include "PrintCommands.h"

#include "CMainFrame.h"
#include "CNewPreview.h"
#include "CommandTable.h"
#include "ViewPrinting.h"

namespace vdui
{

void AddPrintCommands(CommandTable& table, CMainFrame& frame, CValdorixView* view)
{
    if (!view) return;
    // A child of the frame: the printer and its settings last as long as the window.
    auto* printing = new ViewPrinting(frame, view);
    printing->setParent(&frame);
    auto route = [&table](int id, void (ViewPrinting::*f)(), ViewPrinting* p) {
        const Command* old = table.Find(id);
        if (!old) return;
        Command c = *old;
        c.run = [p, f] { (p->*f)(); };
        table.Add(id, std::move(c));
    };
    route(kIdFilePrint, &ViewPrinting::OnFilePrint, printing);
    route(kIdFilePrintPreview, &ViewPrinting::OnPrintPreview, printing);
    route(kIdFilePageSetup, &ViewPrinting::OnPageSetup, printing);
    route(kIdFilePrintSetup, &ViewPrinting::OnPrintSetup, printing);
}

} // namespace vdui
