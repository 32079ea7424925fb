// Input and measurement settings: each setter keeps its value in the device
// record and, where the board needs it, writes the register at once.
#include "frame.h"
#include "regio.h"
#include "settings_internal.h"
#include "vd470lib.h"

using namespace vd470;

namespace
{

// Interval between two polls of the command status. With the counts below, the wait lasts at most
// about 200 ms for a trigger level, 2 s for a timing mode and 100 ms for a dead time.
constexpr int kTriggerPollMs = 10;
constexpr int kTriggerPolls = 20;
constexpr int kTimingPolls = 200;
constexpr int kDeadTimePolls = 10;

// Values of the record's modelCode. The edge setters accept kModelEdge; the constant-fraction,
// dead-time and timing-mode setters accept kModelCfd.
enum Model : int { kModelCfd = 1, kModelEdge = 2 };

bool InRange(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

// Edge select: bit 0 sync, bit 1 input 0, bit 2 input 1, all from the record.
int WriteEdgeSelect(int devidx, DevRecord& d)
{
    // Sync edge 1, input 0 edge 0 and input 1 edge 1 give binary 101, so 0x5. The masks keep a
    // value from spilling into its neighbour's bit.
    const std::uint32_t bits =
        (d.syncEdge & 1u) | ((d.inputEdge[0] & 1u) << 1) | ((d.inputEdge[1] & 1u) << 2);
    return UpdateShadow(devidx, kRegEdgeSelect, d.reg.edgeSelect, 0x7u, bits, 1);
}

// Edge-trigger level command on `reg`, then the edge register.
int EdgeTriggerCommand(int devidx, DevRecord& d, std::uint16_t reg, std::uint32_t& shadow, int& levelField,
                       int level, int& edgeField, int edge)
{
    // The status is cleared before the register write, so that the wait below sees the outcome of
    // this command and not one left by an earlier command.
    if (ClearCmdStatus(devidx)) return VD470_ERROR_USB_VCMD_FAIL;
    // The level enters the record before the write, so it stays there even when the command fails.
    // The edge is stored only after the command has succeeded.
    levelField = level;
    // The level goes out as 16-bit two's complement: -100 becomes 0xFF9C. The upper half of the
    // image keeps its bits.
    if (UpdateShadow(devidx, reg, shadow, 0xFFFFu, static_cast<std::uint32_t>(level) & 0xFFFFu, 4))
        return VD470_ERROR_USB_VCMD_FAIL;
    if (int rc = WaitCmdStatus(devidx, kTriggerPollMs, kTriggerPolls)) return rc;
    // WriteEdgeSelect builds its bits from the record, so the new edge must be stored first.
    edgeField = edge;
    return WriteEdgeSelect(devidx, d);
}

// Takes level and zero cross by value, because the firmware adjustment may change them; the
// references point to the fields and the register image that receive the result.
int CfdCommand(int devidx, DevRecord& d, std::uint16_t reg, std::uint32_t& shadow, int& levelField,
               int& zeroCrossField, int level, int zeroCross)
{
    AdjustCfdForFirmware(d.fwMajor, d.fwMinor, level, zeroCross);
    // The record keeps the adjusted values, which are the ones the board gets, not those the
    // caller passed.
    levelField = level;
    zeroCrossField = zeroCross;
    if (ClearCmdStatus(devidx)) return VD470_ERROR_USB_VCMD_FAIL;
    // Both halves of the word are replaced, so no mask is needed. Level -100 with zero cross -10
    // gives 0x000A0064.
    shadow = CfdTriggerWord(level, zeroCross);
    if (WriteShadow(devidx, reg, shadow, 4)) return VD470_ERROR_USB_VCMD_FAIL;
    return WaitCmdStatus(devidx, kTriggerPollMs, kTriggerPolls);
}

// Rebuilds both nibbles from the record, so a change of one leaves the other as it was. Edges 0x5
// with enables 0x3 give 0x53.
int WriteMarkerControl(int devidx, DevRecord& d)
{
    const std::uint32_t v = ((d.markerEdges & 0xFu) << 4) | (d.markerEnables & 0xFu);
    return UpdateShadow(devidx, kRegMarkerControl, d.reg.markerControl, 0xFFu, v, 1);
}

// The marker setters are refused in measurement modes other than these two.
bool TimeTagged(const DevRecord& d)
{
    return d.measMode == 2 || d.measMode == 3;
}

} // namespace

// The range check lets 3, 5, 6 and 7 through; the switch then refuses them. The register takes the
// power of two: a divider of 8 is written as code 3.
int VD470_SetSyncDiv(int devidx, int div)
{
    if (!ValidIndex(devidx) || !InRange(div, 1, 8)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    std::uint32_t code;
    switch (div) {
    case 1:
        code = 0;
        break;
    case 2:
        code = 1;
        break;
    case 4:
        code = 2;
        break;
    case 8:
        code = 3;
        break;
    default:
        return VD470_ERROR_INVALID_ARGUMENT;
    }
    // Taken after the switch, so an unsupported divider returns before the record or the register
    // changes.
    if (int rc = f.histoLock()) return rc;
    d.syncDiv = div;
    return UpdateShadow(devidx, kRegSyncDiv, d.reg.syncDiv, 0x3u, code, 1);
}

int VD470_SetSyncEdgeTrg(int devidx, int level, int edge)
{
    if (!ValidIndex(devidx) || !InRange(level, -1200, 1200) || !InRange(edge, 0, 1))
        return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    // The model is known only from the record, so this check has to follow enter().
    if (d.modelCode != kModelEdge) return VD470_ERROR_UNSUPPORTED_FUNCTION;
    if (int rc = f.histoLock()) return rc;
    return EdgeTriggerCommand(devidx, d, kRegSyncTrigger, d.reg.syncTrigger, d.syncEdgeLevel, level,
                              d.syncEdge, edge);
}

int VD470_SetInputEdgeTrg(int devidx, int channel, int level, int edge)
{
    // A negative channel is refused here; the upper limit depends on the device and is checked
    // once the record is at hand.
    if (!ValidIndex(devidx) || channel < 0 || !InRange(level, -1200, 1200) || !InRange(edge, 0, 1))
        return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (d.modelCode != kModelEdge) return VD470_ERROR_UNSUPPORTED_FUNCTION;
    // The second limit holds whatever the device reports, because there are trigger registers for
    // inputs 0 and 1 only.
    if (channel >= d.numChannels || channel >= 2) return VD470_ERROR_INVALID_ARGUMENT;
    if (int rc = f.histoLock()) return rc;
    const std::uint16_t reg = channel == 0 ? kRegInputTrigger0 : kRegInputTrigger1;
    return EdgeTriggerCommand(devidx, d, reg, d.reg.inputTrigger[channel], d.inputEdgeLevel[channel], level,
                              d.inputEdge[channel], edge);
}

int VD470_SetSyncCFD(int devidx, int level, int zerocross)
{
    // Neither value may be positive: the register holds their negated magnitudes, and a positive
    // argument would wrap in its 16-bit half.
    if (!ValidIndex(devidx) || !InRange(level, -1200, 0) || !InRange(zerocross, -40, 0))
        return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (d.modelCode != kModelCfd) return VD470_ERROR_UNSUPPORTED_FUNCTION;
    if (int rc = f.histoLock()) return rc;
    return CfdCommand(devidx, d, kRegSyncTrigger, d.reg.syncTrigger, d.syncCfdLevel, d.syncCfdZeroCross,
                      level, zerocross);
}

int VD470_SetInputCFD(int devidx, int channel, int level, int zerocross)
{
    if (!ValidIndex(devidx) || channel < 0 || !InRange(level, -1200, 0) || !InRange(zerocross, -40, 0))
        return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (d.modelCode != kModelCfd) return VD470_ERROR_UNSUPPORTED_FUNCTION;
    if (channel >= d.numChannels || channel >= 2) return VD470_ERROR_INVALID_ARGUMENT;
    if (int rc = f.histoLock()) return rc;
    const std::uint16_t reg = channel == 0 ? kRegInputTrigger0 : kRegInputTrigger1;
    return CfdCommand(devidx, d, reg, d.reg.inputTrigger[channel], d.inputCfdLevel[channel],
                      d.inputCfdZeroCross[channel], level, zerocross);
}

// Sends the code as a handshaked command. A board of another model and one without the dead-time
// capability get the same VD470_ERROR_INVALID_OPTION.
int VD470_SetInputDeadTime(int devidx, int channel, int tdcode)
{
    if (!ValidIndex(devidx) || !InRange(tdcode, 0, 7)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (d.modelCode != kModelCfd || !d.deadTimeCapable) return VD470_ERROR_INVALID_OPTION;
    if (int rc = f.histoLock()) return rc;
    // The code sits in the low byte and the channel plus one in the next: channel 0 with code 3
    // gives 0x0103.
    const std::uint32_t v =
        static_cast<std::uint32_t>(tdcode) | ((static_cast<std::uint32_t>(channel + 1) & 0xFFu) << 8);
    // Only the image is changed here; RunCommand clears the status, writes the image and waits, in
    // that order.
    d.reg.deadTime = (d.reg.deadTime & ~0xFFFFu) | v;
    return RunCommand(devidx, kRegDeadTime, d.reg.deadTime, 4, kTriggerPollMs, kDeadTimePolls);
}

int VD470_SetSyncChannelOffset(int devidx, int value)
{
    if (!ValidIndex(devidx) || !InRange(value, -99999, 99999)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (int rc = f.histoLock()) return rc;
    // The field is worked out from the base resolution in the record at the time of the call. The
    // offset itself is kept nowhere but in the register image.
    return UpdateShadow(devidx, kRegSyncOffset, d.reg.syncOffset, 0x1FFFFu,
                        ChannelOffsetField(value, d.baseResolution), 4);
}

int VD470_SetInputChannelOffset(int devidx, int channel, int value)
{
    if (!ValidIndex(devidx) || channel < 0 || !InRange(value, -99999, 99999))
        return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (channel >= d.numChannels) return VD470_ERROR_INVALID_ARGUMENT;
    if (int rc = f.histoLock()) return rc;
    if (channel > 1) return VD470_ERROR_NONE; // no register beyond input 1
    const std::uint16_t reg = channel == 0 ? kRegInputOffset0 : kRegInputOffset1;
    return UpdateShadow(devidx, reg, d.reg.inputOffset[channel], 0x1FFFFu,
                        ChannelOffsetField(value, d.baseResolution), 4);
}

// Channel 0 owns bit 1 and channel 1 owns bit 2, so enabling channel 1 sets 0x4. Bit 0 is outside
// the mask and keeps its state. Of the enable argument only the lowest bit counts.
int VD470_SetInputChannelEnable(int devidx, int channel, int enable)
{
    if (!ValidIndex(devidx) || channel < 0) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (channel >= d.numChannels) return VD470_ERROR_INVALID_ARGUMENT;
    if (int rc = f.histoLock()) return rc;
    if (channel > 1) return VD470_ERROR_NONE; // no enable bit beyond input 1
    const std::uint32_t bit = 1u << (channel + 1);
    return UpdateShadow(devidx, kRegChannelEnable, d.reg.channelEnable, bit, (enable & 1) ? bit : 0u, 1);
}

// Switches the mode by a handshaked command, then reads back the base resolution that results from
// it. The record takes the new resolution only if it suits the mode.
int VD470_SetTimingMode(int devidx, int mode)
{
    if (!ValidIndex(devidx) || !InRange(mode, 0, 1)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (d.modelCode != kModelCfd) return VD470_ERROR_UNSUPPORTED_FUNCTION;
    if (int rc = f.histoLock()) return rc;
    // Recorded before the command, so a failure further down leaves the requested mode in the
    // record.
    d.timingMode = mode;
    if (ClearCmdStatus(devidx)) return VD470_ERROR_USB_VCMD_FAIL;
    if (UpdateShadow(devidx, kRegTimingMode, d.reg.timingMode, 0x1u, static_cast<std::uint32_t>(mode), 4))
        return VD470_ERROR_USB_VCMD_FAIL;
    if (int rc = WaitCmdStatus(devidx, kTriggerPollMs, kTimingPolls)) return rc;
    // Must follow the wait: until the command is done, the register need not show the resolution
    // of the new mode.
    if (ReadShadow(devidx, kRegBaseResolution, d.reg.baseResolution, 4)) return VD470_ERROR_USB_VCMD_FAIL;
    const std::uint32_t res = d.reg.baseResolution;
    // The two ranges do not overlap, so a board still in the other mode is noticed: a resolution
    // of 25 passes in mode 0 and fails in mode 1.
    const bool ok = mode == 0 ? (res >= 10 && res <= 100) : (res >= 1000 && res <= 10000);
    if (!ok) return VD470_ERROR_STATUS_FAIL;
    // Offset setters divide by this value, so it is replaced only after the range check has ruled
    // out zero and other implausible readings.
    d.baseResolution = res;
    return VD470_ERROR_NONE;
}

int VD470_SetBinning(int devidx, int binning)
{
    if (!ValidIndex(devidx) || binning < 0) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    // The number of steps differs by device, so the upper limit comes from the record.
    if (binning >= d.numBinSteps) return VD470_ERROR_INVALID_ARGUMENT;
    if (int rc = f.histoLock()) return rc;
    d.binning = binning;
    // The record keeps the caller's step, while the register gets it shifted by the device's own
    // offset: step 3 with an offset of 1 is written as 4.
    const auto field = static_cast<std::uint32_t>(binning + d.binningRegOffset) & 0x1Fu;
    return UpdateShadow(devidx, kRegBinning, d.reg.binning, 0x1Fu, field, 1);
}

int VD470_SetOffset(int devidx, int offset)
{
    if (!ValidIndex(devidx) || !InRange(offset, 0, 100000000)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    // At fine base resolutions the upper part of the range exceeds the
    // 32-bit register; refuse it instead of writing a wrapped offset.
    std::uint32_t code = 0;
    if (!HistoOffsetCode(offset, d.baseResolution, code)) return VD470_ERROR_INVALID_ARGUMENT;
    if (int rc = f.histoLock()) return rc;
    d.offset = offset;
    // The code fills the whole register, so the image is replaced outright instead of being merged
    // under a mask.
    d.reg.offset = code;
    return WriteShadow(devidx, kRegHistoOffset, d.reg.offset, 4);
}

// Changes the record alone; no register is written. The length doubles with each code: 0 gives
// 1024 and 5 gives 32768.
int VD470_SetHistoLen(int devidx, int lencode, int* actuallen)
{
    if (!ValidIndex(devidx) || !InRange(lencode, 0, 5)) return VD470_ERROR_INVALID_ARGUMENT;
    if (!CheckOut(actuallen, sizeof(int))) return VD470_ERROR_INVALID_MEMORY;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    // The length can be changed in modes 0 and 8 only; elsewhere neither the record nor the
    // caller's variable is touched.
    if (d.measMode != 0 && d.measMode != 8) return VD470_ERROR_INVALID_MODE;
    d.histoLen = 1024 << lencode;
    *actuallen = d.histoLen;
    return VD470_ERROR_NONE;
}

int VD470_SetStopOverflow(int devidx, int stop_ovfl, unsigned int stopcount)
{
    // A limit of zero is refused even when the switch is being turned off.
    if (!ValidIndex(devidx) || !InRange(stop_ovfl, 0, 1) || stopcount == 0)
        return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    // A run's histogram thread reads both: the limit goes first, so that a
    // thread that sees the switch on sees its limit too.
    d.overflowLimit.store(stopcount, std::memory_order_relaxed);
    // Release order makes the limit stored above visible to a thread that loads the switch with
    // acquire; a relaxed store would lose that guarantee.
    d.stopOverflow.store(stop_ovfl, std::memory_order_release);
    return VD470_ERROR_NONE;
}

int VD470_SetMeasControl(int devidx, int control, int startedge, int stopedge)
{
    if (!ValidIndex(devidx) || !InRange(control, 0, 6) || !InRange(startedge, 0, 1) ||
        !InRange(stopedge, 0, 1))
        return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    // Controls 5 and 6 belong to mode 8, so the mode must be set before them.
    if (control >= 5 && d.measMode != 8) return VD470_ERROR_INVALID_ARGUMENT;
    d.measControl.store(static_cast<std::uint8_t>(control), std::memory_order_relaxed);
    d.startEdge = startedge;
    d.stopEdge = stopedge;
    return VD470_ERROR_NONE;
}

int VD470_SetTriggerOutput(int devidx, int period)
{
    if (!ValidIndex(devidx) || !InRange(period, 0, 16777215)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (int rc = f.histoLock()) return rc;
    d.trigOutPeriod = period;
    // Bit 24 goes on with a nonzero period: 1000 gives 0x010003E8 and 0 clears the whole field.
    // The largest period, 0xFFFFFF, just fits below that bit.
    const std::uint32_t v = static_cast<std::uint32_t>(period) | (period >= 1 ? 1u << 24 : 0u);
    return UpdateShadow(devidx, kRegTriggerOutput, d.reg.triggerOutput, 0x1FFFFFFu, v, 4);
}

namespace
{
// The marker edges and enables share one register: four 0/1 flags each,
// packed into the low nibble of their field.
int SetMarkerNibble(int devidx, int m1, int m2, int m3, int m4, std::uint8_t DevRecord::*field)
{
    if (!ValidIndex(devidx) || !InRange(m1, 0, 1) || !InRange(m2, 0, 1) || !InRange(m3, 0, 1) ||
        !InRange(m4, 0, 1))
        return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    if (!TimeTagged(d)) return VD470_ERROR_INVALID_MODE;
    if (int rc = f.histoLock()) return rc;
    // Flags 1, 0, 1, 1 give 1 + 4 + 8 = 13, or 0xD. The 0/1 checks above keep the sum within four
    // bits.
    d.*field = static_cast<std::uint8_t>(m1 + 2 * m2 + 4 * m3 + 8 * m4);
    return WriteMarkerControl(devidx, d);
}
} // namespace

int VD470_SetMarkerEdges(int devidx, int me1, int me2, int me3, int me4)
{
    return SetMarkerNibble(devidx, me1, me2, me3, me4, &DevRecord::markerEdges);
}

int VD470_SetMarkerEnable(int devidx, int en1, int en2, int en3, int en4)
{
    return SetMarkerNibble(devidx, en1, en2, en3, en4, &DevRecord::markerEnables);
}

int VD470_SetMarkerHoldoffTime(int devidx, int holdofftime)
{
    if (!ValidIndex(devidx) || !InRange(holdofftime, 0, 25500)) return VD470_ERROR_INVALID_ARGUMENT;
    Frame f(devidx);
    if (int rc = f.enter()) return rc;
    DevRecord& d = f.rec();
    // Steps of 100, with the remainder dropped: 250 becomes 2 and 99 becomes 0. The largest
    // argument, 25500, gives 255 and so fills the 8-bit field exactly.
    d.markerHoldoff = static_cast<std::uint16_t>(holdofftime / 100);
    return UpdateShadow(devidx, kRegMarkerHoldoff, d.reg.markerHoldoff, 0xFFu, d.markerHoldoff, 1);
}
