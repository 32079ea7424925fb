#pragma once
// What the printout holds: six switches the view keeps for as long as it lives (not
// stored), edited by the page setup dialog from the File menu or the print preview.
namespace vdui
{

struct PrintSwitches {
    int printDate = 1;
    int fileName = 1;
    int dateOfFile = 1;
    int comment = 1;
    int legend = 0;       // the trace-mapping legend in the plot
    int curveDetails = 0; // pages 2 and 3: the parameters of the shown curves
    bool operator==(const PrintSwitches&) const = default;
};

} // namespace vdui
