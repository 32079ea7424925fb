// Initialisation of a device in a measurement mode, with its mode programming.
#include "frame.h"
#include "lifecycle.h"
#include "regio.h"
#include "usb.h"

#include <cstring>

namespace vd470
{

namespace
{

// The remainder by 1000 is the base mode, and the thousands may be 0, 1 or 2: 2003 passes with
// base 3, 1004 fails with base 4.
bool AcceptedMode(int mode)
{
    // Must come first, as the remainder of a negative number can be 0: -1000 would otherwise pass
    // as base mode 0.
    if (mode < 0) return false;
    const int base = mode % 1000;
    return mode < 3000 && (base == 0 || base == 2 || base == 3 || base == 8);
}

// Sets only the record's fields and writes no register. ProgramMeasMode later builds the marker
// register from the markerEdges value set here, so this has to run before it.
void ResetSettings(DevRecord& d)
{
    d.flags = 0;
    d.features = 0;
    d.stopOverflow = 0;
    d.overflowLimit = 0xFFFFFFFFu;
    d.measControl = 0;
    d.startEdge = 1;
    d.stopEdge = 1;
    d.markerHoldoff = 0;
    d.markerEdges = 15;
    d.histoLen = 32768;
    d.numBinSteps = kBinSteps;
    d.binningRegOffset = 0;
    d.syncRead = 0;
    d.channelReadMask = 0;
    d.syncEdge = 0;
    d.inputEdge[0] = d.inputEdge[1] = 0;
    d.countsDropped = 0;
    d.threadError = 0;
    SetFifoBuffers(d);
}

// The line numbers passed in are fixed literals that tell the failure points apart; they do not
// follow the position of the statement in this file.
int Fail(int devidx, int code, int line)
{
    return SetErrorLine(devidx, code, line);
}

} // namespace

// Writes the mode registers one after the other and gives up at the first failure, leaving the
// earlier ones written. The caller marks the device initialised only when this returns 0.
int ProgramMeasMode(int devidx, int mode)
{
    DevRecord& d = g_dev[devidx];
    if (!GuardsOk(devidx)) return Fail(devidx, VD470_ERROR_INVALID_MEMORY, 1953);
    d.markerEnables = 0;
    // Clears just the low eight bits, which the switch sets anew; the higher bits of the shadow
    // are kept.
    d.reg.mode &= ~0xFFu;
    switch (mode % 1000) {
    case 2:
        d.reg.mode |= 0x01;
        d.measMode = 2;
        break;
    case 3:
        d.reg.mode |= 0x02;
        d.measMode = 3;
        break;
    // Programs the same bits as mode 3. The two differ only in measMode, which the measurement
    // calls test.
    case 8:
        d.reg.mode |= 0x02;
        d.measMode = 8;
        break;
    default:
        d.reg.mode |= 0x22;
        d.measMode = 0;
        break;
    }
    if (d.measMode != 0) d.markerEnables = 15;
    if (WriteShadow(devidx, kRegMode, d.reg.mode, 1)) return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 2005);
    d.reg.modeAux2 = 10;
    if (WriteShadow(devidx, kRegModeAux2, d.reg.modeAux2, 1))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 2010);
    if (UpdateShadow(devidx, kRegChannelEnable, d.reg.channelEnable, 7, 7, 1))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 2018);
    d.reg.modeAux = 7;
    if (WriteShadow(devidx, kRegModeAux, d.reg.modeAux, 1))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 2026);
    d.markerHoldoff = 0;
    d.reg.markerHoldoff = 0;
    if (WriteShadow(devidx, kRegMarkerHoldoff, d.reg.markerHoldoff, 1))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 2032);
    // Edges go to bits 4 to 7 and enables to bits 0 to 3. With the default edges of 15 this gives
    // 0xFF in the modes with markers and 0xF0 in mode 0.
    d.reg.markerControl = static_cast<std::uint32_t>((d.markerEdges & 0xF) << 4 | (d.markerEnables & 0xF));
    if (WriteShadow(devidx, kRegMarkerControl, d.reg.markerControl, 1))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 2038);
    // The result of this first check is dropped and only its status word is kept as a sample; the
    // second check decides the outcome.
    CheckStatus(devidx);
    d.statusSample[0] = d.reg.status;
    const int rc = CheckStatus(devidx);
    // A result of -1 means the status could not be read, so there is no second sample to store and
    // the stage does not advance.
    if (rc != -1) {
        d.stage = 8;
        d.statusSample[1] = d.reg.status;
    }
    return rc != 0 ? VD470_ERROR_STATUS_FAIL : VD470_ERROR_NONE;
}

} // namespace vd470

using namespace vd470;

extern "C" int VD470_Initialize(int devidx, int mode)
{
    if (!ValidIndex(devidx)) return VD470_ERROR_INVALID_ARGUMENT;
    DevRecord& d = g_dev[devidx];
    // What the debug report shows of this attempt is written before the call
    // lock, so under the record lock, as the report reads it under that lock.
    std::unique_lock record(RecordLock(devidx));
    d.requestedMode = mode;
    d.stage = 1;
    d.errorCode = 0;
    d.errorLine = 0;
    d.statusSample[0] = d.statusSample[1] = 0;
    // Cleared before the mode is even tested, so a rejected call also leaves the device
    // uninitialised until a later call succeeds.
    d.initialised = 0;
    if (!AcceptedMode(mode)) return Fail(devidx, VD470_ERROR_INVALID_ARGUMENT, 1621);
    Frame f(devidx);
    if (f.guards()) return Fail(devidx, VD470_ERROR_INVALID_MEMORY, 1623);
    record.unlock(); // the frame takes it again with the call lock
    if (f.lock()) {
        // The frame did not get its locks, so the record lock is taken again here to cover what
        // Fail writes.
        record.lock();
        return Fail(devidx, VD470_ERROR_DEVICE_LOCKED, 1624);
    }
    if (f.open()) return Fail(devidx, VD470_ERROR_DEVICE_NOT_OPEN, 1626);
    // The settings and the FIFO buffers are set anew below: a histogramming
    // run's threads, which use them, end first.
    if (StopThreads(devidx) != 0) return Fail(devidx, VD470_ERROR_THREADSTATE_FAIL, 1627);

    d.devState = kStateInitialising;
    d.initTime = 0;
    d.startTime = 0;
    d.sysErrTime = 0;

    if (!IsUsb(devidx)) {
        if (d.driverVersion[0] != 1) return Fail(devidx, VD470_ERROR_USB_DRIVERVER_MISMATCH, 1658);
    } else {
        if (d.driverVersion[0] != 2) return Fail(devidx, VD470_ERROR_USB_DRIVERVER_MISMATCH, 1644);
        const int unit = UsbUnit(devidx);
        UsbCheckDriver(unit);
        UsbBotReset(unit);
        const int packet = UsbTable().maxPacketSize(unit, 0);
        if (packet < 0) return Fail(devidx, VD470_ERROR_USB_GETIFINFO_FAIL, 1674);
        // High-speed USB uses bulk packets of 512 bytes and full speed at most 64, so a smaller
        // value means the link is too slow.
        if (packet < 512) return Fail(devidx, VD470_ERROR_USB_HISPEED_FAIL, 1675);
    }

    ResetSettings(d);

    if (ReadShadow(devidx, kRegModelCode, d.reg.modelCode, 1))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1719);
    d.modelCode = static_cast<std::int32_t>(d.reg.modelCode & 3);
    if (ReadShadow(devidx, kRegVersion, d.reg.version, 4))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1724);
    d.stage = 2;
    // The low twelve bits hold the version as one decimal number: 207 gives major 2 and minor 7.
    // The top four bits, taken below, decide which major version is accepted.
    d.fwMajor = static_cast<std::int32_t>(d.reg.version & 0xFFF) / 100;
    d.fwMinor = static_cast<std::int32_t>(d.reg.version & 0xFFF) % 100;
    const std::uint32_t revision = d.reg.version >> 28;
    if (revision == 0) {
        if (d.fwMajor != 1) return Fail(devidx, VD470_ERROR_DEVICE_VERSION_MISMATCH, 1750);
    } else if (revision == 1) {
        if (d.fwMajor != 2) return Fail(devidx, VD470_ERROR_DEVICE_VERSION_MISMATCH, 1767);
    } else {
        return Fail(devidx, VD470_ERROR_DEVICE_VERSION_MISMATCH, 1781);
    }
    // Revision 0 has the capability register read only from minor version 7 on; for 1.06 it is not
    // touched and the capability counts as absent.
    if (revision == 1 || (revision == 0 && d.fwMinor >= 7)) {
        if (ReadShadow(devidx, kRegCapability, d.reg.capability, 1))
            return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1790);
        d.deadTimeCapable = static_cast<std::int32_t>(d.reg.capability & 1);
    } else {
        d.deadTimeCapable = 0;
    }

    d.stage = 3;
    // Clear, write, then wait: the order matters, since a status left from an earlier command
    // could otherwise be taken for the answer to this one. The timing mode step below does the
    // same.
    if (ClearCmdStatus(devidx)) return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1803);
    d.reg.initCommand = 1;
    if (WriteShadow(devidx, kRegInitCommand, d.reg.initCommand, 4))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1808);
    if (int rc = WaitCmdStatus(devidx, 30, 400)) return Fail(devidx, rc, 1811);

    d.stage = 4;
    d.reg.runControl = 0;
    if (WriteShadow(devidx, kRegRunControl, d.reg.runControl, 1))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1819);
    if (FifoReset(devidx)) return Fail(devidx, VD470_ERROR_FIFORESET_FAIL, 1824);
    if (RdReg(devidx, kRegSerial, 8, d.reg.serial) < 0) return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1829);
    d.reg.serial[7] = 0;

    d.stage = 5;
    if (ReadDeviceInfo(devidx)) return Fail(devidx, VD470_ERROR_EEPROM_F03, 1846);
    // The info block has just been read into the record, so the guard words are checked again
    // before its contents are used.
    if (f.guards()) return Fail(devidx, VD470_ERROR_INVALID_MEMORY, 1848);
    if (!CheckDeviceInfo(devidx)) return Fail(devidx, VD470_ERROR_EEPROM_F04, 1850);
    std::uint16_t channelField = 0;
    std::memcpy(&channelField, d.info + 0x104, 2);
    if (channelField > 3) return Fail(devidx, VD470_ERROR_INVALID_RDATA, 1856);

    d.stage = 6;
    d.timingMode = 0;
    // The field holds one more than the channel count: the highest accepted value, 3, gives two
    // channels.
    d.numChannels = static_cast<std::int32_t>(channelField) - 1;
    if (d.modelCode == 1) {
        if (ClearCmdStatus(devidx)) return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1870);
        d.reg.timingMode &= ~1u;
        if (WriteShadow(devidx, kRegTimingMode, d.reg.timingMode, 4))
            return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1874);
        if (int rc = WaitCmdStatus(devidx, 10, 200)) return Fail(devidx, rc, 1878);
    }
    if (ReadShadow(devidx, kRegBaseResolution, d.reg.baseResolution, 4))
        return Fail(devidx, VD470_ERROR_USB_VCMD_FAIL, 1884);
    if (d.reg.baseResolution < 10 || d.reg.baseResolution > 1000)
        return Fail(devidx, VD470_ERROR_INVALID_RDATA, 1891);
    d.binning = 0;
    d.baseResolution = d.reg.baseResolution;

    // Modes from 2000 on end here with a code of no error. The mode registers stay unwritten, the
    // features stay 0 and the device stays uninitialised, so calls that need an initialised device
    // still refuse.
    if (mode >= 2000) return Fail(devidx, VD470_ERROR_NONE, 1899);

    std::memcpy(&d.features, d.info + 0xE0, 4);
    d.stage = 7;
    if (int rc = ProgramMeasMode(devidx, mode)) return rc;
    // Set only after all mode registers are written and the status check has passed.
    d.initialised = 1;
    d.initTime = NowSeconds();
    d.devState = kStateInitialised;
    d.stage = 9;
    return VD470_ERROR_NONE;
}
