/* Vd470lib: programming interface of the Valdorix 470 boards (PCIe) and units (USB).
 *
 * Every function returns an int error code: 0 (VD470_ERROR_NONE) on success,
 * a negative VD470_ERROR_* value otherwise. Device index 0..3 selects a PCIe
 * board, 4..7 a USB unit. Output areas belong to the caller.
 *
 * On Linux the functions are exported under their plain names only; the
 * decorated names of the Windows calling convention do not exist here. */
#ifndef VD470LIB_H
#define VD470LIB_H

#if defined(__GNUC__)
#define VD470_API __attribute__((visibility("default")))
#else
#define VD470_API
#endif

#define VD470_LIB_VERSION "3.1"
#define VD470_MAXDEVNUM 8
#define VD470_HISTCHAN 32768
#define VD470_TTREADMAX 131072
#define VD470_BINSTEPSMAX 22

/* Measurement modes of VD470_Initialize (each may be given plus 1000, or plus
 * 2000 to identify the board only). */
#define VD470_MODE_HIST 0
#define VD470_MODE_T2 2
#define VD470_MODE_T3 3
#define VD470_MODE_CONT 8

/* Error codes. */
#define VD470_ERROR_NONE 0
#define VD470_ERROR_DEVICE_OPEN_FAIL -1
#define VD470_ERROR_DEVICE_BUSY -2
#define VD470_ERROR_DEVICE_HEVENT_FAIL -3
#define VD470_ERROR_DEVICE_CALLBSET_FAIL -4
#define VD470_ERROR_DEVICE_BARMAP_FAIL -5
#define VD470_ERROR_DEVICE_CLOSE_FAIL -6
#define VD470_ERROR_DEVICE_RESET_FAIL -7
#define VD470_ERROR_DEVICE_GETVERSION_FAIL -8
#define VD470_ERROR_DEVICE_VERSION_MISMATCH -9
#define VD470_ERROR_DEVICE_NOT_OPEN -10
#define VD470_ERROR_DEVICE_LOCKED -11
#define VD470_ERROR_DEVICE_DRIVERVER_MISMATCH -12
#define VD470_ERROR_INSTANCE_RUNNING -16
#define VD470_ERROR_INVALID_ARGUMENT -17
#define VD470_ERROR_INVALID_MODE -18
#define VD470_ERROR_INVALID_OPTION -19
#define VD470_ERROR_INVALID_MEMORY -20
#define VD470_ERROR_INVALID_RDATA -21
#define VD470_ERROR_NOT_INITIALIZED -22
#define VD470_ERROR_NOT_CALIBRATED -23
#define VD470_ERROR_DMA_FAIL -24
#define VD470_ERROR_XTDEVICE_FAIL -25
#define VD470_ERROR_FPGACONF_FAIL -26
#define VD470_ERROR_IFCONF_FAIL -27
#define VD470_ERROR_FIFORESET_FAIL -28
#define VD470_ERROR_THREADSTATE_FAIL -29
#define VD470_ERROR_THREADLOCK_FAIL -30
#define VD470_ERROR_USB_GETDRIVERVER_FAIL -32
#define VD470_ERROR_USB_DRIVERVER_MISMATCH -33
#define VD470_ERROR_USB_GETIFINFO_FAIL -34
#define VD470_ERROR_USB_HISPEED_FAIL -35
#define VD470_ERROR_USB_VCMD_FAIL -36
#define VD470_ERROR_USB_BULKRD_FAIL -37
#define VD470_ERROR_LANEUP_TIMEOUT -40
#define VD470_ERROR_DONEALL_TIMEOUT -41
#define VD470_ERROR_MB_ACK_TIMEOUT -42
#define VD470_ERROR_MACTIVE_TIMEOUT -43
#define VD470_ERROR_MEMCLEAR_FAIL -44
#define VD470_ERROR_MEMTEST_FAIL -45
#define VD470_ERROR_CALIB_FAIL -46
#define VD470_ERROR_REFSEL_FAIL -47
#define VD470_ERROR_STATUS_FAIL -48
#define VD470_ERROR_MODNUM_FAIL -49
#define VD470_ERROR_DIGMUX_FAIL -50
#define VD470_ERROR_MODMUX_FAIL -51
#define VD470_ERROR_MODFWPCB_MISMATCH -52
#define VD470_ERROR_MODFWVER_MISMATCH -53
#define VD470_ERROR_MODPROPERTY_MISMATCH -54
#define VD470_ERROR_INVALID_MAGIC -55
#define VD470_ERROR_INVALID_LENGTH -56
#define VD470_ERROR_EEPROM_F01 -64
#define VD470_ERROR_EEPROM_F02 -65
#define VD470_ERROR_EEPROM_F03 -66
#define VD470_ERROR_EEPROM_F04 -67
#define VD470_ERROR_EEPROM_F05 -68
#define VD470_ERROR_EEPROM_F06 -69
#define VD470_ERROR_EEPROM_F07 -70
#define VD470_ERROR_EEPROM_F08 -71
#define VD470_ERROR_EEPROM_F09 -72
#define VD470_ERROR_EEPROM_F10 -73
#define VD470_ERROR_EEPROM_F11 -74
#define VD470_ERROR_UNSUPPORTED_FUNCTION -80

/* Flags word of VD470_GetFlags. */
#define FLAG_OVERFLOW 0x0001       /* a bin reached the stop-on-overflow limit */
#define FLAG_FIFOFULL 0x0002       /* the board's FIFO ran full */
#define FLAG_SYNC_LOST 0x0004      /* sync lost (every mode but T2) */
#define FLAG_EVTS_DROPPED 0x0008   /* events dropped */
#define FLAG_SYSERROR 0x0010       /* status check or record fetch failed */
#define FLAG_HISTOLOCK_FAIL 0x0020 /* the FIFO thread could not obtain the histogram lock */

/* Warning bits of VD470_GetWarnings / VD470_GetWarningsText. */
#define WARNING_SYNC_RATE_ZERO 0x0001
#define WARNING_SYNC_RATE_VERY_LOW 0x0002
#define WARNING_SYNC_RATE_TOO_HIGH 0x0004
#define WARNING_INPT_RATE_ZERO 0x0010
#define WARNING_INPT_RATE_TOO_HIGH 0x0040
#define WARNING_INPT_RATE_RATIO 0x0100
#define WARNING_DIVIDER_GREATER_ONE 0x0200
#define WARNING_TIME_SPAN_TOO_SMALL 0x0400
#define WARNING_OFFSET_UNNECESSARY 0x0800
#define WARNING_DIVIDER_TOO_SMALL 0x1000
#define WARNING_COUNTS_DROPPED 0x2000

#ifdef __cplusplus
extern "C" {
#endif

/* No device needed. */
VD470_API int VD470_GetErrorString(char* errstring, int errcode); /* errstring: at least 40 bytes */
VD470_API int VD470_GetLibraryVersion(char* version);             /* 4 bytes */

/* Open, initialisation and identity. */
VD470_API int VD470_OpenDevice(int devidx, char* serial); /* serial: 8 bytes */
VD470_API int VD470_CloseDevice(int devidx);
VD470_API int VD470_Initialize(int devidx, int mode);
VD470_API int VD470_GetHardwareInfo(int devidx, char* model, char* partno, char* version); /* 16, 8, 16 */
VD470_API int VD470_GetSerialNumber(int devidx, char* serial);                             /* 8 bytes */
VD470_API int VD470_GetFeatures(int devidx, int* features);
VD470_API int VD470_GetBaseResolution(int devidx, double* resolution, int* binsteps);
VD470_API int VD470_GetNumOfInputChannels(int devidx, int* nchannels);
VD470_API int VD470_GetHardwareDebugInfo(int devidx, char* debuginfo); /* 16384 bytes */

/* Input and measurement settings. */
VD470_API int VD470_SetSyncDiv(int devidx, int div);
VD470_API int VD470_SetSyncCFD(int devidx, int level, int zerocross);
VD470_API int VD470_SetSyncEdgeTrg(int devidx, int level, int edge);
VD470_API int VD470_SetSyncChannelOffset(int devidx, int value);
VD470_API int VD470_SetInputCFD(int devidx, int channel, int level, int zerocross);
VD470_API int VD470_SetInputEdgeTrg(int devidx, int channel, int level, int edge);
VD470_API int VD470_SetInputChannelOffset(int devidx, int channel, int value);
VD470_API int VD470_SetInputChannelEnable(int devidx, int channel, int enable);
VD470_API int VD470_SetInputDeadTime(int devidx, int channel, int tdcode);
VD470_API int VD470_SetTimingMode(int devidx, int mode);
VD470_API int VD470_SetBinning(int devidx, int binning);
VD470_API int VD470_SetOffset(int devidx, int offset);
VD470_API int VD470_SetHistoLen(int devidx, int lencode, int* actuallen);
VD470_API int VD470_SetStopOverflow(int devidx, int stop_ovfl, unsigned int stopcount);
VD470_API int VD470_SetMeasControl(int devidx, int control, int startedge, int stopedge);
VD470_API int VD470_SetTriggerOutput(int devidx, int period);
VD470_API int VD470_SetMarkerEdges(int devidx, int me1, int me2, int me3, int me4);
VD470_API int VD470_SetMarkerEnable(int devidx, int en1, int en2, int en3, int en4);
VD470_API int VD470_SetMarkerHoldoffTime(int devidx, int holdofftime);

/* Measurement run, histograms, FIFO and flags. */
VD470_API int VD470_ClearHistMem(int devidx);
VD470_API int VD470_StartMeas(int devidx, int tacq);
VD470_API int VD470_StopMeas(int devidx);
VD470_API int VD470_CTCStatus(int devidx, int* ctcstatus);
VD470_API int VD470_GetElapsedMeasTime(int devidx, double* elapsed);
VD470_API int VD470_GetHistogram(int devidx, unsigned int* chcount, int channel, int clear);
VD470_API int VD470_ReadFiFo(int devidx, unsigned int* buffer, int count, int* nactual);
VD470_API int VD470_GetFlags(int devidx, int* flags);

/* Rates and warnings. */
VD470_API int VD470_GetResolution(int devidx, double* resolution);
VD470_API int VD470_GetSyncRate(int devidx, int* syncrate);
VD470_API int VD470_GetCountRate(int devidx, int channel, int* cntrate);
VD470_API int VD470_GetSyncPeriod(int devidx, double* period);
VD470_API int VD470_GetWarnings(int devidx, int* warnings);
VD470_API int VD470_GetWarningsText(int devidx, char* text, int warnings); /* text: 16384 bytes */

#ifdef __cplusplus
}
#endif

#endif /* VD470LIB_H */
