/*
 * Holds object name strings as compile-time constants; nothing here runs. Qt compares object names
 * exactly and with case, so the code that names a widget and the code that seeks it should share
 * the constant instead of repeating the string. Names that recur per readout, marker, trace row or
 * channel sit in arrays, where a common index ties a widget to its partners. Because the constants
 * are inline, many source files can include them and still share one object each.
 */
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
// The string says capsLockPane, and the next one numLockPane: neither can be derived from the
// constant's shorter name.
inline constexpr char kCapsPane[] = "capsLockPane";
inline constexpr char kNumPane[] = "numLockPane";

// Tool windows, one of each: their names in the frame's set.
inline constexpr char kControlPanel[] = "controlPanel";
// Names the window as a whole; the widgets inside it have the axis names further down.
inline constexpr char kAxisPanel[] = "axisPanel";

// View.
inline constexpr char kCommentLine[] = "commentLine";
inline constexpr char kPlotFrame[] = "plotFrame";
inline constexpr char kCalibrationResult[] = "calibrationResult";
inline constexpr char kChannelGroup[] = "channelGroup";
// There is no plain "channel" constant beside this one, so the usual pairing of a field with its
// Spin name does not apply here.
inline constexpr char kChannelSpin[] = "channelSpin";
inline constexpr char kChannelLabel[] = "channelLabel";
// The seven readouts: group boxes and their values, in display order.
inline constexpr const char* kReadoutGroups[7] = {"syncRateGroup",   "inputRateGroup", "histRateGroup",
                                                  "totalCountGroup", "maxCountGroup",  "peakTimeGroup",
                                                  "fwhmGroup"};
// Runs parallel to kReadoutGroups: index 2 is histRateGroup there and histRate here. kBigDisplays
// follows the same order, so peakTime at index 5 goes with bigDisplay5. A reordering has to be
// made in all three arrays.
inline constexpr const char* kReadoutValues[7] = {"syncRate",   "inputRate", "histRate", "totalCount",
                                                  "maxCount",   "peakTime",  "fwhm"};

// Axis panel: the four limits in the order time min, time max, count min, count max.
inline constexpr const char* kAxisEdits[4] = {"axisTimeMin", "axisTimeMax", "axisCountMin", "axisCountMax"};
// Entry i goes with kAxisEdits[i]: index 2 is axisCountMinSpin beside axisCountMin.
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
// The Spin suffix ties a control to the field of the same name without it, here displayRate.
inline constexpr char kDisplayRateSpin[] = "displayRateSpin";
inline constexpr char kDrawMode[] = "drawMode";
inline constexpr const char* kMarkerRising[4] = {"marker1Rising", "marker2Rising", "marker3Rising",
                                                 "marker4Rising"};
// The three marker arrays share one index, so a single loop over 0..3 reaches the rising, falling
// and enable names of a marker. The number in the string is one higher than the index: index 0 is
// marker1Falling.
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
// The prefix keeps these names apart from those of other windows. Qt's findChild searches all
// descendants by default, so a bare name such as "version" could match a widget of another window
// below the same ancestor.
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

// Trace mapping (rows 0..7), curve details and data cursor.
inline constexpr char kTraceMap[] = "traceMap";
inline constexpr const char* kTraceSwatches[8] = {"traceSwatch0", "traceSwatch1", "traceSwatch2", "traceSwatch3",
                                                  "traceSwatch4", "traceSwatch5", "traceSwatch6", "traceSwatch7"};
// The trace arrays are indexed by row, and here the number in the string equals the index, unlike
// the markers, which count from 1. The mapping window sizes its rows by kDisplayTraces, so a
// change of that number has to be followed in each trace array. Raising an array's size without
// adding strings would compile and leave null pointers at its end.
inline constexpr const char* kTraceShow[8] = {"traceShow0", "traceShow1", "traceShow2", "traceShow3",
                                              "traceShow4", "traceShow5", "traceShow6", "traceShow7"};
// The digit is the row, not the memory block: traceBlock3 stays the field of row 3 whichever block
// is entered there.
inline constexpr const char* kTraceBlock[8] = {"traceBlock0", "traceBlock1", "traceBlock2", "traceBlock3",
                                               "traceBlock4", "traceBlock5", "traceBlock6", "traceBlock7"};
// The digit comes after Spin, so appending "Spin" to a field's name finds nothing: traceBlock2
// goes with traceBlockSpin2.
inline constexpr const char* kTraceBlockSpin[8] = {"traceBlockSpin0", "traceBlockSpin1", "traceBlockSpin2",
                                                   "traceBlockSpin3", "traceBlockSpin4", "traceBlockSpin5",
                                                   "traceBlockSpin6", "traceBlockSpin7"};
// Again numbered by row: the details reached from row 2 are those of the block that row shows,
// which need not be block 2.
inline constexpr const char* kTraceView[8] = {"traceView0", "traceView1", "traceView2", "traceView3",
                                              "traceView4", "traceView5", "traceView6", "traceView7"};
// The readouts, whose pattern stands below, have no array like this one. Code that sets or seeks
// their names has to build the string, underscore included.
inline constexpr const char* kTraceClear[8] = {"traceClear0", "traceClear1", "traceClear2", "traceClear3",
                                               "traceClear4", "traceClear5", "traceClear6", "traceClear7"};
// The four readouts of a row are "traceReadout<row>_<column>", columns resolution, count, time, FWHM.
inline constexpr char kTraceAll[] = "traceAll";
inline constexpr char kTraceIdentity[] = "traceIdentity";
inline constexpr char kTraceClose[] = "traceClose";
inline constexpr char kCurveDetails[] = "curveDetails";
inline constexpr char kDataCursor[] = "dataCursor";
inline constexpr char kCursorSwatch[] = "cursorSwatch";
inline constexpr char kCursorTrace[] = "cursorTrace";
inline constexpr char kCursorTraceSpin[] = "cursorTraceSpin";
// Ordered in pairs with x before y: point 1, point 2, then Dx and Dy. With pair p and axis a, both
// from 0, the index is 2 * p + a, so cursorY2 is 2 * 1 + 1 = 3.
inline constexpr const char* kCursorValues[6] = {"cursorX1", "cursorY1", "cursorX2",
                                                 "cursorY2", "cursorDx", "cursorDy"};
inline constexpr char kCursorCancel[] = "cursorCancel";

// Control panel: the channel groups (sync, input 1, input 2) with their fields, arrows and
// labels, then the acquisition and trigger-output controls.
inline constexpr const char* kCpChannelGroups[3] = {"cpSyncGroup", "cpInput1Group", "cpInput2Group"};
// The arrays of three share the index of kCpChannelGroups: 0 is sync, 1 and 2 are the inputs. The
// index thus equals the number in an input's name, but an input counted from 0 sits one place
// higher: input 0 is at index 1.
inline constexpr const char* kCpZeroCross[3] = {"cpSyncZeroCross", "cpInput1ZeroCross", "cpInput2ZeroCross"};
inline constexpr const char* kCpZeroCrossSpin[3] = {"cpSyncZeroCrossSpin", "cpInput1ZeroCrossSpin",
                                                    "cpInput2ZeroCrossSpin"};
// Only the zero cross has label and unit names per channel; the level and the channel offset have
// just a field and its arrows.
inline constexpr const char* kCpZeroCrossLabel[3] = {"cpSyncZeroCrossLabel", "cpInput1ZeroCrossLabel",
                                                     "cpInput2ZeroCrossLabel"};
inline constexpr const char* kCpZeroCrossUnit[3] = {"cpSyncZeroCrossUnit", "cpInput1ZeroCrossUnit",
                                                    "cpInput2ZeroCrossUnit"};
inline constexpr const char* kCpLevel[3] = {"cpSyncLevel", "cpInput1Level", "cpInput2Level"};
inline constexpr const char* kCpLevelSpin[3] = {"cpSyncLevelSpin", "cpInput1LevelSpin", "cpInput2LevelSpin"};
// These strings leave out the word Channel: index 1 is cpInput1Offset. They are separate from the
// single cpOffset further down, whose constant kCpOffset is easily mistaken for this one.
inline constexpr const char* kCpChannelOffset[3] = {"cpSyncOffset", "cpInput1Offset", "cpInput2Offset"};
inline constexpr const char* kCpChannelOffsetSpin[3] = {"cpSyncOffsetSpin", "cpInput1OffsetSpin",
                                                        "cpInput2OffsetSpin"};
// The divider combo holds 1, 2, 4 and 8, so its entry index is the exponent, not the divider:
// index 2 stands for 4.
inline constexpr char kCpDivider[] = "cpDivider";
inline constexpr char kCpResolution[] = "cpResolution";
inline constexpr char kCpResolutionSpin[] = "cpResolutionSpin";
// The unit needs a name because its text is not fixed: ResolutionForBinning gives ns for a base
// resolution below 1000 ps and µs from 1000 ps on.
inline constexpr char kCpResolutionUnit[] = "cpResolutionUnit";
inline constexpr char kCpOffset[] = "cpOffset";
inline constexpr char kCpOffsetSpin[] = "cpOffsetSpin";
inline constexpr char kCpTacq[] = "cpTacq";
inline constexpr char kCpTacqSpin[] = "cpTacqSpin";
inline constexpr char kCpBlock[] = "cpBlock";
// BlockStep, the rule for these arrows, moves by the number of inputs. With 2 inputs the highest
// block is 511 / 2 * 2 = 510.
inline constexpr char kCpBlockSpin[] = "cpBlockSpin";
inline constexpr char kCpBlockLabel[] = "cpBlockLabel";
inline constexpr char kCpBlockIndicator[] = "cpBlockIndicator";
inline constexpr char kCpMode[] = "cpMode";
inline constexpr char kCpStopAt[] = "cpStopAt";
inline constexpr char kCpStopAtSpin[] = "cpStopAtSpin";
inline constexpr char kCpRestart[] = "cpRestart";
inline constexpr char kCpStopOverflow[] = "cpStopOverflow";
inline constexpr char kCpLowres[] = "cpLowres";
inline constexpr char kCpTrigPeriod[] = "cpTrigPeriod";
inline constexpr char kCpTrigPeriodSpin[] = "cpTrigPeriodSpin";
inline constexpr char kCpTrigForced[] = "cpTrigForced";
inline constexpr char kCpTrigAuto[] = "cpTrigAuto";
inline constexpr char kCpApply[] = "cpApply";

// Continuous-mode dialogs: setup, run and the bank of a file to load.
inline constexpr char kContModeSetup[] = "contModeSetup";
// This string is also the beginning of contModeSetup, so a search has to compare whole names; a
// match on the prefix would take the setup dialog for the run dialog.
inline constexpr char kContMode[] = "contMode";
inline constexpr char kLoadContMode[] = "loadContMode";
inline constexpr char kContHistFrom[] = "contHistFrom";
inline constexpr char kContHistTo[] = "contHistTo";
inline constexpr char kContChannels[] = "contChannels";
inline constexpr char kContInternalClock[] = "contInternalClock";
inline constexpr char kContExternalClock[] = "contExternalClock";
inline constexpr char kContTimePerBlock[] = "contTimePerBlock";
inline constexpr char kContTimePerBlockSpin[] = "contTimePerBlockSpin";
inline constexpr char kContTimePerBank[] = "contTimePerBank";
// contBanksDone and contBanksInFile begin with this string too, so it must be matched in full as
// well.
inline constexpr char kContBanks[] = "contBanks";
inline constexpr char kContBanksSpin[] = "contBanksSpin";
inline constexpr char kContTotalTime[] = "contTotalTime";
inline constexpr char kContPath[] = "contPath";
inline constexpr char kContChange[] = "contChange";
inline constexpr char kContBanksDone[] = "contBanksDone";
inline constexpr char kContLostBlocks[] = "contLostBlocks";
inline constexpr char kContElapsed[] = "contElapsed";
inline constexpr char kContTimeToGo[] = "contTimeToGo";
inline constexpr char kContStatus[] = "contStatus";
inline constexpr char kContStart[] = "contStart";
inline constexpr char kContCancel[] = "contCancel";
inline constexpr char kContBanksInFile[] = "contBanksInFile";
inline constexpr char kContSelectBank[] = "contSelectBank";
inline constexpr char kContSelectBankSpin[] = "contSelectBankSpin";
// Printing: page setup, the print preview and the cancel window of a text printout.
inline constexpr char kPageSetup[] = "pageSetup";
// The strings carry no number, so the position alone gives an entry its index: printLegend is 4.
// Inserting a string in the middle shifts the ones after it for any code that goes by index.
inline constexpr const char* kPageSetupBoxes[6] = {"printDate",    "printFileName", "printDateOfFile",
                                                   "printComment", "printLegend",   "printCurveDetails"};
inline constexpr char kPageSetupEditComment[] = "pageSetupEditComment";
inline constexpr char kPrintPreview[] = "printPreview";
// The one string here that starts with a capital and does not follow its constant's name; a search
// for "printCancel" finds nothing.
inline constexpr char kPrintCancel[] = "PrintDlgBox";
inline constexpr char kViewer[] = "viewer";
inline constexpr char kViewerText[] = "viewerText";

} // namespace vdui::names
