#pragma once
// The per-device record: one per device index in a static table that lives
// as long as the library. Fields keep the order the record has always had;
// words that several threads touch are atomics of the same size.
#include "vdwin/win.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vd470
{

constexpr int kMaxDevices = 8;
constexpr int kFirstUsbIndex = 4;
constexpr std::uint32_t kGuardWord = 0x1234ABCDu;
constexpr int kHistoBins = 32768;
constexpr int kFifoWords = 131072;
constexpr std::size_t kFifoAlign = 4096;
constexpr int kBinSteps = 22;
constexpr int kInfoBlockSize = 300;

// Device states as the debug report shows them.
enum DevState : std::int32_t {
    kStateLoaded = 0,
    kStateOpen = 1,
    kStateInitialising = 2,
    kStateInitialised = 3,
    kStateStarting = 4,
    kStateStarted = 5,
    kStateStopping = 6,
    kStateStopped = 7,
    kStateClosed = 8,
};

// Thread states of the acquisition threads.
enum ThreadState : std::int32_t { kThreadEnded = 0, kThreadRunning = 1, kThreadStopRequested = 2 };

// Board register offsets.
enum Reg : std::uint16_t {
    kRegControl = 0x00,
    kRegFifoLevel = 0x48,
    kRegStatus = 0x50,
    kRegChannelEnable = 0x55,
    kRegModelCode = 0x56,
    kRegCapability = 0x57,
    kRegMarkerHoldoff = 0x5B,
    kRegModeAux = 0x5C,
    kRegMode = 0x5E,
    kRegMarkerControl = 0x60,
    kRegSyncDiv = 0x61,
    kRegBinning = 0x62,
    kRegRunControl = 0x63,
    kRegEdgeSelect = 0x66,
    kRegMeasTime = 0x68,
    kRegSyncOffset = 0x6C,
    kRegInputOffset0 = 0x70,
    kRegInputOffset1 = 0x74,
    kRegHistoOffset = 0x78,
    kRegSyncPeriod = 0x7C,
    kRegVersion = 0x84,
    kRegSyncRate = 0x88,
    kRegInputRate0 = 0x8C,
    kRegInputRate1 = 0x90,
    kRegFpgaTemp = 0xA0,
    kRegTriggerOutput = 0xA4,
    kRegModeAux2 = 0xA9,
    kRegCmdStatus = 0x104,
    kRegModuleTemp = 0x108,
    kRegSyncTrigger = 0x118,
    kRegInputTrigger0 = 0x11C,
    kRegInputTrigger1 = 0x120,
    kRegTimingMode = 0x12C,
    kRegBaseResolution = 0x130,
    kRegSerial = 0x140,
    kRegDeadTime = 0x170,
    kRegInitCommand = 0x200,
    kRegFlashCommand = 0x700,
    kRegFlashData = 0x704,
};

// Status register bits.
enum : std::uint32_t {
    kStatusReady0 = 1u << 0,
    kStatusErrorLow = 0x0000FF80u, // bits 7..15
    kStatusReady16 = 1u << 16,
    kStatusTimeOver = 1u << 17,
    kStatusFifoFull = 1u << 18,
    kStatusMeasActive = 1u << 19,
    kStatusSyncLost = 1u << 20,
    kStatusErrorHigh = 0x01E00000u, // bits 21..24
    kStatusEventsDropped = 1u << 25,
};

// One image per board register the library reads or writes. A register
// write is a read-modify-write of its image followed by a write of the whole
// image; a read lands in the image.
struct RegShadows {
    std::uint32_t control;         // 0x00
    std::uint32_t version;         // 0x84
    std::uint32_t runControl;      // 0x63
    std::uint32_t mode;            // 0x5E
    std::uint32_t status;          // 0x50
    std::uint32_t channelEnable;   // 0x55
    std::uint32_t syncRate;        // 0x88
    std::uint32_t inputRate[2];    // 0x8C, 0x90
    std::uint32_t syncDiv;         // 0x61
    std::uint32_t syncPeriod[2];   // 0x7C (two words)
    std::uint32_t syncTrigger;     // 0x118
    std::uint32_t inputTrigger[2]; // 0x11C, 0x120
    std::uint32_t binning;         // 0x62
    std::uint32_t offset;          // 0x78
    std::uint32_t measTime;        // 0x68
    std::uint32_t fifoLevel;       // 0x48
    std::uint32_t timingMode;      // 0x12C
    std::uint32_t baseResolution;  // 0x130
    std::uint32_t cmdStatus;       // 0x104
    std::uint32_t flashCommand;    // 0x700
    std::uint32_t markerControl;   // 0x60
    std::uint32_t syncOffset;      // 0x6C
    std::uint32_t inputOffset[2];  // 0x70, 0x74
    std::uint32_t fpgaTemp;        // 0xA0
    std::uint32_t moduleTemp;      // 0x108
    std::uint32_t triggerOutput;   // 0xA4
    std::uint32_t modelCode;       // 0x56 (one byte used)
    std::uint32_t capability;      // 0x57 (one byte used)
    std::uint32_t edgeSelect;      // 0x66
    std::uint32_t modeAux;         // 0x5C
    std::uint32_t markerHoldoff;   // 0x5B
    char serial[8];                // 0x140 (last char forced to zero)
    std::uint32_t initCommand;     // 0x200
    std::uint32_t modeAux2;        // 0xA9
    std::uint32_t deadTime;        // 0x170
};

struct DevRecord {
    std::atomic<std::uint32_t> startGuard; // kGuardWord once armed
    std::int32_t devIdx;                   // the acquisition threads get this field's address
    std::atomic<std::int32_t> callLock;    // 0 free, 1 held (never owned by a thread)
    std::atomic<std::int32_t> histoLock;   // 0 free, 1 held
    // Channel 0, then channel 1 (one array of 65536). The histogram thread adds
    // to them while a caller may clear them: both go through whole-word
    // atomic accesses (histo_bin.h).
    std::uint32_t bins[2][kHistoBins];

    vdwin::HANDLE fifoThread;
    vdwin::DWORD fifoThreadId;
    vdwin::HANDLE histoThread;
    vdwin::DWORD histoThreadId;
    vdwin::HANDLE bufferEvent; // auto-reset, shared by the two threads

    std::atomic<std::int32_t> threadState; // ThreadState
    std::atomic<std::int32_t> threadError; // 0 or the reason the FIFO thread ended
    std::atomic<std::uint32_t> flags;      // FLAG_* bits

    RegShadows reg;

    std::uint8_t info[kInfoBlockSize]; // device-info block from flash
    std::uint8_t driverVersion[4];     // major first

    double baseResolution; // ps
    std::int32_t binning;
    std::int32_t binningRegOffset; // always 0
    std::int32_t numBinSteps;      // 22
    std::int32_t offset;           // ns
    std::atomic<std::int32_t> initialised;
    std::int32_t acqTime; // ms
    std::atomic<std::int32_t> stopOverflow; // read by the histogram thread during a run
    std::atomic<std::uint32_t> overflowLimit;
    std::int32_t syncDiv; // 1, 2, 4 or 8 (0 until first set)
    std::uint32_t features;
    std::int32_t fwMajor;
    std::int32_t fwMinor;
    std::int32_t measMode; // 0, 2, 3 or 8
    std::atomic<std::uint8_t> measControl; // read by the FIFO thread during a run
    std::int32_t startEdge;
    std::int32_t stopEdge;
    std::int32_t histoLen;
    std::int32_t numChannels;
    std::int32_t trigOutPeriod;
    std::uint8_t markerEnables;
    std::uint8_t markerEdges;
    std::uint16_t markerHoldoff; // units of 100 ns

    std::int32_t syncCfdLevel;
    std::int32_t syncCfdZeroCross;
    std::int32_t inputCfdLevel[2];
    std::int32_t inputCfdZeroCross[2];
    std::int32_t syncEdgeLevel;
    std::int32_t syncEdge;
    std::int32_t inputEdgeLevel[2];
    std::int32_t inputEdge[2];

    std::int32_t syncRate;
    std::int32_t inputRate[2];
    std::uint64_t syncRead;
    std::uint64_t channelReadMask;
    std::atomic<std::uint32_t> warnings;
    std::int32_t modelCode; // 1 constant-fraction, 2 edge-trigger
    std::int32_t timingMode;
    std::int32_t deadTimeCapable;
    std::atomic<std::int32_t> gateState;
    std::atomic<std::int32_t> countsDropped;
    std::atomic<std::int32_t> devState; // DevState
    std::int32_t initTime;              // calendar seconds, 0 = not set
    std::int32_t startTime;
    std::atomic<std::int32_t> sysErrTime;
    std::int32_t requestedMode;
    std::int32_t stage; // 0..9
    std::int32_t errorCode;
    std::int32_t errorLine;
    std::uint32_t statusSample[2];

    std::atomic<std::int32_t> bufferToggle;
    std::atomic<std::int32_t> filledCount;
    std::atomic<std::int32_t> histoThreadStop;
    std::atomic<std::int32_t> overflowReached;

    std::uint32_t* fifoBuf[2]; // each points 4096-aligned into its area below
    alignas(kFifoAlign) std::uint8_t fifoArea[2][kFifoWords * sizeof(std::uint32_t) + kFifoAlign];

    std::atomic<std::uint32_t> endGuard;
};

// The table of eight, zero at load.
extern DevRecord g_dev[kMaxDevices];

inline bool ValidIndex(int devidx)
{
    return devidx >= 0 && devidx < kMaxDevices;
}
inline bool IsUsb(int devidx)
{
    return devidx >= kFirstUsbIndex;
}
inline int UsbUnit(int devidx)
{
    return devidx - kFirstUsbIndex;
}

// Points the two FIFO buffer pointers at the 4096-aligned buffers of the record.
void SetFifoBuffers(DevRecord& d);

// Calendar time in seconds, for the init, start and system-error times.
std::int32_t NowSeconds();

} // namespace vd470
