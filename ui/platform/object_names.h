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

} // namespace vdui::names
