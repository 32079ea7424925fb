/*
 * Starting values of the device state and first-reset flag, shared program-wide.
 */
#include "vdcore/histogram.h"

std::string g_strSerial = kNoHardware;
std::string g_strHardwareID = kNoHardwareID;
int g_nDevIdx = -1;
int g_nBusyDevices = 0;
std::string g_strWantedSerial;
int g_bFirstReset = 1;
