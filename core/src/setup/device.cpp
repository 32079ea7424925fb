// Choosing, opening and initialising the board, and telling the user why not.
#include "vd470lib.h"
#include "vdcore/device_status.h"
#include "vdcore/histogram.h"
#include "vdcore/ui_host.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Finds a board, initialises it and explains to the user when that fails. SelectAndOpenDevice runs
// first and leaves its result in g_nDevIdx, g_strSerial and g_nBusyDevices; InitHardware reads
// these and either reports that no board was opened or calls InitDeviceGetModel for histogram
// mode. The model read there goes into g_strHardwareID. InitHardware finally sets
// m_bHardwareActive, which decides between measuring and file viewing.
std::string Format(const char* pattern, const std::string& arg)
{
    // The first call only measures the text. The second may write size + 1 bytes because a string
    // keeps room for its terminator; a formatting error gives an empty string.
    const int n = std::snprintf(nullptr, 0, pattern, arg.c_str());
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, arg.c_str());
    return out;
}

std::string FormatInt(const char* pattern, int value)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

} // namespace

int SelectAndOpenDevice()
{
    // A board that is already open is kept, so repeated calls are harmless to the current handle.
    if (g_nDevIdx >= 0) return 0;
    g_nBusyDevices = 0;
    for (int i = 0; i < VD470_MAXDEVNUM; ++i) {
        // Reset before each attempt, so a search that finds nothing leaves the "no hardware" names
        // behind.
        g_strSerial = kNoHardware;
        g_strHardwareID = kNoHardwareID;
        char serial[8] = {};
        const int rc = VD470_OpenDevice(i, serial);
        if (rc == 0) {
            serial[sizeof serial - 1] = '\0';
            // An empty wanted serial accepts the first board that opens. Otherwise a board with
            // another serial is closed again and the search goes on.
            if (g_strWantedSerial.empty() || g_strWantedSerial == serial) {
                g_strSerial = serial;
                g_nDevIdx = i;
                vdcore::Ui().RequestKeepAwake();
                return 0;
            }
            VD470_CloseDevice(i);
        } else if (rc == VD470_ERROR_DEVICE_BUSY) {
            // Busy boards do not end the search; the count lets InitHardware tell a board in use
            // from a missing one.
            ++g_nBusyDevices;
        }
    }
    g_nDevIdx = -1;
    return VD470_ERROR_DEVICE_OPEN_FAIL;
}

int InitDeviceGetModel(int mode)
{
    if (g_nDevIdx < 0) return VD470_ERROR_DEVICE_NOT_OPEN;
    // Set before the calls that can fail, so both early error returns leave the failure name in
    // place.
    g_strHardwareID = kHardwareFail;
    if (int rc = VD470_Initialize(g_nDevIdx, mode)) return rc;
    char model[16] = {}, partNo[8] = {}, version[16] = {};
    if (VD470_GetHardwareInfo(g_nDevIdx, model, partNo, version) != 0)
        return VD470_ERROR_DEVICE_GETVERSION_FAIL;
    model[sizeof model - 1] = '\0';
    g_strHardwareID = model;
    return 0;
}

int GetExternalDevices()
{
    return 0;
}

double QueryResolution()
{
    double r = 0.0;
    // Callers store or multiply this value directly, so a failure shows up to them as a resolution
    // of 0.
    if (VD470_GetResolution(g_nDevIdx, &r) != 0) return 0.0;
    return r;
}

int CHistogram::InitHardware()
{
    m_bHardwareInitRun = 1;
    // Having no board is not treated as an error code: the user gets a message, the program goes
    // on in file viewing mode and 0 is returned.
    if (g_nDevIdx < 0) {
        std::string text;
        if (!g_strWantedSerial.empty())
            text =
                Format("Could not open the Valdorix 470 device \nspecified by the commandline:\n\n  %s \n\n",
                       vdcore::Ui().CommandLine());
        else
            text = "Could not open any Valdorix 470 device. \n";
        if (g_nBusyDevices == 0)
            text += "Have device and driver been installed properly?  \n";
        else if (g_nBusyDevices == 1)
            text += FormatInt("The device may be in use by other software  \n(%d busy device was found).",
                              g_nBusyDevices);
        else
            text += FormatInt("The device may be in use by other software  \n(%d busy devices were found).",
                              g_nBusyDevices);
        text += "\n\nProgram will run in file viewing mode.  ";
        vdcore::Ui().MessageBox(text, vdcore::kMsgOk, vdcore::kMsgIconExclamation);
        m_bHardwareActive = 0;
        return 0;
    }

    const int rc = InitDeviceGetModel(VD470_MODE_HIST);
    // ApplySettings and ApplyInputSettings return at once while this is 0.
    m_bHardwareActive = rc == 0 ? 1 : 0;
    if (rc != 0) {
        char name[64] = {};
        VD470_GetErrorString(name, rc);
        std::string text = Format("Hardware_Init: %s\n", name);
        switch (rc) {
        case VD470_ERROR_USB_HISPEED_FAIL:
            text += "\nValdorix USB device is not running in USB 2.0 High Speed Mode.\nAttached to USB 2.0 "
                    "port?\nCorrect mainboard drivers installed?\nUSB 2.0 High Speed cables (max 5m) used?";
            break;
        case VD470_ERROR_DEVICE_VERSION_MISMATCH:
            text += "\nMismatch between hardware/firmware and software version.\nMake sure you are using the "
                    "latest software!";
            break;
        case VD470_ERROR_DEVICE_DRIVERVER_MISMATCH:
        case VD470_ERROR_USB_DRIVERVER_MISMATCH:
            text +=
                "\nMismatch between driver and software version.\nMake sure you are using the latest driver "
                "and software!";
            break;
        case VD470_ERROR_DEVICE_GETVERSION_FAIL:
            text += "\nVD470_GetHardwareInfo failed.\n\nPlease copy this message for support (Ctrl C).";
            break;
        default: {
            // Errors without advice of their own carry the board's debug report in the message.
            text += Format("\n\n%s\n\nPlease copy this message for support (Ctrl C).",
                           vdcore::ReadDebugReport(g_nDevIdx).c_str());
            break;
        }
        }
        text += "\n\nProgram will run in file viewing mode.";
        vdcore::Ui().MessageBox(text, vdcore::kMsgOk, vdcore::kMsgIconExclamation);
    }

    char model[16] = {}, partNo[8] = {}, version[16] = {};
    // Asked again even after a failed initialisation, so the model and part number are filled in
    // whenever the board can still give them.
    if (VD470_GetHardwareInfo(g_nDevIdx, model, partNo, version) == 0) {
        model[sizeof model - 1] = partNo[sizeof partNo - 1] = '\0';
        std::snprintf(m_HardwareInfo.szModel, sizeof m_HardwareInfo.szModel, "%s", model);
        std::snprintf(m_HardwareInfo.szPartNo, sizeof m_HardwareInfo.szPartNo, "%s", partNo);
    }
    return m_bHardwareActive;
}
