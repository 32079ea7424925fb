#pragma once
// The object names of the program's widgets, by which the help, the tests and the
// windows find them. One place, so that a widget is never known by a bare number.
namespace vdui::names
{

// Main frame.
inline constexpr char kToolBar[] = "toolBar";
inline constexpr char kDeviceLabel[] = "deviceLabel";
inline constexpr char kStatusBar[] = "statusBar";
inline constexpr char kStatePane[] = "statePane";
inline constexpr char kWarningsPane[] = "warningsPane";
inline constexpr char kCapsPane[] = "capsLockPane";
inline constexpr char kNumPane[] = "numLockPane";

// Tool windows, one of each: their names in the frame's set.
inline constexpr char kControlPanel[] = "controlPanel";
inline constexpr char kAxisPanel[] = "axisPanel";

// View.
inline constexpr char kCommentLine[] = "commentLine";
inline constexpr char kPlotFrame[] = "plotFrame";
inline constexpr char kCalibrationResult[] = "calibrationResult";
inline constexpr char kChannelGroup[] = "channelGroup";
inline constexpr char kChannelSpin[] = "channelSpin";
inline constexpr char kChannelLabel[] = "channelLabel";
// The seven readouts: group boxes and their values, in display order.
inline constexpr const char* kReadoutGroups[7] = {"syncRateGroup",   "inputRateGroup", "histRateGroup",
                                                  "totalCountGroup", "maxCountGroup",  "peakTimeGroup",
                                                  "fwhmGroup"};
inline constexpr const char* kReadoutValues[7] = {"syncRate",   "inputRate", "histRate", "totalCount",
                                                  "maxCount",   "peakTime",  "fwhm"};

// Axis panel: the four limits in the order time min, time max, count min, count max.
inline constexpr const char* kAxisEdits[4] = {"axisTimeMin", "axisTimeMax", "axisCountMin", "axisCountMax"};
inline constexpr const char* kAxisSpins[4] = {"axisTimeMinSpin", "axisTimeMaxSpin", "axisCountMinSpin",
                                              "axisCountMaxSpin"};
inline constexpr char kAxisLin[] = "axisLin";
inline constexpr char kAxisLog[] = "axisLog";
inline constexpr char kAxisApply[] = "axisApply";

// Large-digit windows, one per readout in display order.
inline constexpr const char* kBigDisplays[7] = {"bigDisplay0", "bigDisplay1", "bigDisplay2", "bigDisplay3",
                                                "bigDisplay4", "bigDisplay5", "bigDisplay6"};

// General settings.
inline constexpr char kGeneralSettings[] = "generalSettings";
inline constexpr char kPromptOverwrite[] = "promptOverwrite";
inline constexpr char kGrid[] = "grid";
inline constexpr char kDisplayRate[] = "displayRate";
inline constexpr char kDisplayRateSpin[] = "displayRateSpin";
inline constexpr char kDrawMode[] = "drawMode";
inline constexpr const char* kMarkerRising[4] = {"marker1Rising", "marker2Rising", "marker3Rising",
                                                 "marker4Rising"};
inline constexpr const char* kMarkerFalling[4] = {"marker1Falling", "marker2Falling", "marker3Falling",
                                                  "marker4Falling"};
inline constexpr const char* kMarkerEnable[4] = {"marker1Enable", "marker2Enable", "marker3Enable",
                                                 "marker4Enable"};
inline constexpr char kHoldoff[] = "holdoff";
inline constexpr char kDeadTime[] = "deadTime";
// The warning check boxes are named by their warning ("SYNC_RATE_ZERO"...).

// The service tests of the timing hardware.
inline constexpr char kDeadtimeTest[] = "deadtimeTest";
inline constexpr char kMarkerTest[] = "markerTest";

// About box.
inline constexpr char kAboutProduct[] = "aboutProduct";
inline constexpr char kAboutVersion[] = "aboutVersion";
inline constexpr char kAboutNotice[] = "aboutNotice";
inline constexpr char kAboutHardware[] = "aboutHardware";
inline constexpr char kAboutSupport[] = "aboutSupport";
inline constexpr char kAboutUpdates[] = "aboutUpdates";
inline constexpr char kAboutWebsite[] = "aboutWebsite";
inline constexpr char kAboutForum[] = "aboutForum";
inline constexpr char kAboutText[] = "aboutText";
inline constexpr char kAboutOpenPage[] = "aboutOpenPage";

// File dialogs.
inline constexpr char kCommentEdit[] = "commentEdit";
inline constexpr char kRecordFrom[] = "recordFrom";
inline constexpr char kRecordTo[] = "recordTo";
inline constexpr char kRecordCount[] = "recordCount";
inline constexpr char kOverwriteMessage[] = "overwriteMessage";
inline constexpr char kOverwritePath[] = "overwritePath";

// Printing: page setup, the print preview and the cancel window of a text printout.
inline constexpr char kPageSetup[] = "pageSetup";
inline constexpr const char* kPageSetupBoxes[6] = {"printDate",    "printFileName", "printDateOfFile",
                                                   "printComment", "printLegend",   "printCurveDetails"};
inline constexpr char kPageSetupEditComment[] = "pageSetupEditComment";
inline constexpr char kPrintPreview[] = "printPreview";
inline constexpr char kPrintCancel[] = "PrintDlgBox";
inline constexpr char kViewer[] = "viewer";
inline constexpr char kViewerText[] = "viewerText";

} // namespace vdui::names
