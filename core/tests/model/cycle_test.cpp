// Histogram measurements on the simulated board, driven as the view drives
// them: set-up, start, ticks, stop and finish.
#include "devrecord.h"
#include "model_fixture.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using modeltest::ModelTest;

namespace
{

// A sample whose decay is much shorter than the instrument response, so the
// curve's width is the response's.
const char* kNarrowPeak = "[board 0]\n"
                          "serial = 1000001\n"
                          "decay = 1:0.01\n"
                          "irf_fwhm_ps = 500\n"
                          "delay_ns = 12\n"
                          "sync_rate = 10e6\n"
                          "count_rate = 4e5\n";

struct RunResult {
    int ticks = 0;
    int lastUpdate = 0;
    int flags = 0;
    std::vector<int> updates;
};

// Start, tick every `tickMs` until the run ends (or `maxTicks`), stop and
// finish: the view's calling order.
RunResult RunCycle(CHistogram& h, int tickMs, int maxTicks, const std::function<void(int)>& onTick = {})
{
    RunResult r;
    h.ApplySyncDividerAndClear();
    h.ApplyStopOverflow();
    vdcore::Ui().SetViewRunning(true);
    h.StartMeasurement();
    for (int t = 0; t < maxTicks; ++t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(tickMs));
        if (onTick) onTick(t);
        h.GetFlags(r.flags);
        r.lastUpdate = h.UpdateMeas();
        r.updates.push_back(r.lastUpdate);
        ++r.ticks;
        // The view ends a run at the acquisition end, on overflow and on a system error.
        const bool done = h.IsAcquisitionDone() != 0 || (h.m_bStopOnOvfl && (r.flags & FLAG_OVERFLOW)) ||
                          (r.flags & FLAG_SYSERROR);
        h.GetRate(0);
        if (done) break;
    }
    h.StopMeasurement();
    vdcore::Ui().SetViewRunning(false);
    h.GetFlags(r.flags);
    h.FinishMeasurement();
    return r;
}

// Waits, with a generous bound, until the run is over and the histograms of `inputs` hold
// every record the board made.
bool WaitUntilEverythingIsBinned(vdsim::Board& board, int inputs)
{
    std::vector<unsigned int> bins(kHistoBins);
    for (int i = 0; i < 60000; ++i) {
        int done = 0;
        std::uint64_t total = 0;
        bool ok = VD470_CTCStatus(g_nDevIdx, &done) == 0;
        for (int c = 0; ok && c < inputs; ++c) {
            ok = VD470_GetHistogram(g_nDevIdx, bins.data(), c, 0) == 0;
            for (unsigned int b : bins)
                total += b;
        }
        if (ok && done && total > 0 && total == board.recordsProduced()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void StoreQuietBoard(modeltest::Environment& env, const std::string& serial)
{
    // Offsets that keep the peak where the sample puts it.
    env.Store(serial + "/ControlPanel", "SyncChanOffs", 0);
}

} // namespace

TEST_F(ModelTest, OscilloscopeRunFindsThePeakAndTheResponseWidth)
{
    Machine(kNarrowPeak);
    StoreQuietBoard(*env, "1000001");
    env->Store("1000001/ControlPanel", "AcqTacq", 1000);
    CHistogram& h = Build();
    h.ResetData();
    ASSERT_EQ(h.m_bHardwareActive, 1);

    const RunResult r = RunCycle(h, 200, 20);
    for (int u : r.updates)
        EXPECT_EQ(u, 0);
    EXPECT_GE(r.ticks, 2);

    const CurveDescriptor& c0 = h.m_Curves[0];
    EXPECT_EQ(h.m_CurveValid[0].bValid, 1);
    EXPECT_EQ(h.m_CurveValid[1].bValid, 1);
    EXPECT_EQ(h.m_CurveValid[2].bValid, 0);
    EXPECT_EQ(c0.nStopReason, kStopTimeOver);
    EXPECT_EQ(c0.nStopAfter, 1000);
    EXPECT_EQ(c0.nChannel, 0);
    EXPECT_EQ(h.m_Curves[1].nChannel, 1);
    EXPECT_DOUBLE_EQ(c0.dResolution, 25.0);
    EXPECT_STREQ(c0.Hardware.szModel, "Valdorix 470 F");
    EXPECT_EQ(c0.nIntegralCount, h.m_nCounts[0]);
    EXPECT_GT(c0.nIntegralCount, 50000u);

    // Display sum of both inputs: peak at the sample's delay, width the response's.
    EXPECT_NEAR(h.m_dPeakPos, 12.0, 0.3);
    EXPECT_NEAR(h.m_dFWHM, 0.5, 0.15);
    EXPECT_EQ(h.m_nDisplayCounts, h.m_nCounts[0] + h.m_nCounts[1]);

    // Rates against the board's rate meters.
    EXPECT_NEAR(h.m_nSyncRate, 10e6, 0.05 * 10e6);
    for (int i = 0; i < 2; ++i) {
        const double meter = h.m_nInputRate[i];
        EXPECT_GT(meter, 0);
        EXPECT_NEAR(h.m_Curves[i].nHistCountRate, meter, 0.15 * meter) << i;
    }
}

// The readouts and the peak follow the input the rate selector shows: one input alone, or the
// sum of both.
TEST_F(ModelTest, TheDisplayShowsTheSelectedInputOrTheSum)
{
    for (int channel : {0, 1, 2}) {
        SCOPED_TRACE(channel);
        Machine(kNarrowPeak);
        StoreQuietBoard(*env, "1000001");
        env->Store("1000001/ControlPanel", "AcqTacq", 400);
        CHistogram& h = Build();
        h.ResetData();
        h.m_nRateChannel = channel;
        RunCycle(h, 100, 20);
        ASSERT_EQ(h.m_nNumChannels, 2);
        const std::uint32_t* b0 = h.m_pBins[0];
        const std::uint32_t* b1 = h.m_pBins[1];
        std::uint32_t peak = 0;
        for (int i = 0; i < h.m_Curves[0].nBins; ++i)
            peak = std::max(peak, channel == 2 ? b0[i] + b1[i] : (channel == 0 ? b0[i] : b1[i]));
        EXPECT_EQ(static_cast<std::uint32_t>(h.m_nPeakCounts), peak);
        if (channel == 2) {
            EXPECT_EQ(h.m_nDisplayCounts, h.m_nCounts[0] + h.m_nCounts[1]);
            EXPECT_EQ(h.m_nDisplayInputRate, h.m_nInputRate[0] + h.m_nInputRate[1]);
            EXPECT_EQ(h.m_nDisplayHistRate, h.m_nHistRate[0] + h.m_nHistRate[1]);
        } else {
            EXPECT_EQ(h.m_nDisplayCounts, h.m_nCounts[channel]);
            EXPECT_EQ(h.m_nDisplayInputRate, h.m_nInputRate[channel]);
            EXPECT_EQ(h.m_nDisplayHistRate, h.m_nHistRate[channel]);
            EXPECT_NE(h.m_nCounts[0], h.m_nCounts[1]); // the two inputs differ, so the choice shows
        }
        hist.reset();
        scope.reset();
        env.reset();
    }
}

TEST_F(ModelTest, IntegrationRunGivesEveryInputItsRate)
{
    Machine(kNarrowPeak);
    StoreQuietBoard(*env, "1000001");
    env->Store("1000001/ControlPanel", "AcqTacq", 1200);
    env->Store("1000001/ControlPanel", "AcqMode", 1);
    CHistogram& h = Build();
    h.ResetData();
    ASSERT_EQ(h.m_nSubMode, 1);

    // A single tick after the whole run, once every record the board made is binned: the
    // interval is then the run's on both sides. A tick during the run would pair the board's
    // time with counts the host's threads may not have binned yet on a busy machine.
    vdsim::Board* board = modeltest::Environment::Board(0);
    ASSERT_NE(board, nullptr);
    bool binned = false;
    const RunResult r = RunCycle(h, 250, 20, [&](int t) {
        if (t == 0) binned = WaitUntilEverythingIsBinned(*board, 2);
    });
    ASSERT_TRUE(binned);
    EXPECT_EQ(r.ticks, 1);
    // Both inputs counted over the same interval.
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(h.m_nHistRate[i], 0) << i;
        EXPECT_NEAR(h.m_nHistRate[i], h.m_nInputRate[i], 0.3 * h.m_nInputRate[i]) << i;
    }
    EXPECT_GE(h.m_nSecondsToGo, 0);
}

TEST_F(ModelTest, StopOnOverflowAndAStatusFaultMidRunEndTheCurves)
{
    enum Fault { kNone, kMidRun, kAfterOverflow };
    struct Row {
        const char* name;
        std::uint32_t stopAt;
        Fault fault;
        int reason;
    };
    const Row rows[] = {
        {"overflow", 200, kNone, kStopOverflow},
        {"status fault", 0xFFFFFFF0u, kMidRun, kStopSystemError},
        {"overflow, then a status fault", 200, kAfterOverflow, kStopSystemError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine(kNarrowPeak);
        StoreQuietBoard(*env, "1000001");
        env->Store("1000001/ControlPanel", "AcqTacq", 4000);
        CHistogram& h = Build();
        h.ResetData();
        h.m_bStopOnOvfl = 1;
        h.m_nStopAt = row.stopAt;
        vdsim::Board* board = modeltest::Environment::Board(0);
        ASSERT_NE(board, nullptr);
        bool sawBoth = false;
        const RunResult r = RunCycle(h, 100, 60, [&](int t) {
            if (row.fault == kMidRun && t == 3) board->setStatusFault(1u << 21);
            if (row.fault == kAfterOverflow && t == 0) {
                // The bins reach the limit first; the fault comes while the run still stands.
                int flags = 0;
                for (int i = 0; i < 1000 && !(flags & FLAG_OVERFLOW); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    h.GetFlags(flags);
                }
                board->setStatusFault(1u << 21);
                for (int i = 0; i < 1000 && !(flags & FLAG_SYSERROR); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    h.GetFlags(flags);
                }
                sawBoth = (flags & FLAG_OVERFLOW) && (flags & FLAG_SYSERROR);
            }
        });
        if (row.fault == kAfterOverflow) {
            EXPECT_TRUE(sawBoth);
        }
        EXPECT_LT(r.ticks, 60);
        EXPECT_EQ(h.m_Curves[0].nStopReason, row.reason) << r.flags;
        EXPECT_EQ(h.m_Curves[1].nStopReason, row.reason);
        EXPECT_EQ(h.m_Curves[0].nStopAfter, h.m_nElapsed);
        EXPECT_LT(h.m_nElapsed, 4000);
        EXPECT_EQ(h.m_CurveValid[0].bValid, 1);
        // The bins stop at the limit: the highest is the limit itself, none above it.
        if (row.stopAt == 200) {
            const std::uint32_t* bins = h.m_pBins[0];
            ASSERT_NE(bins, nullptr);
            const std::uint32_t peak = *std::max_element(bins, bins + h.m_Curves[0].nBins);
            EXPECT_EQ(peak, row.stopAt);
        }
        board->setStatusFault(0);
        hist.reset();
        scope.reset();
        env.reset();
    }
}

TEST_F(ModelTest, TresAndAfterTresRunsRecordOneCurve)
{
    struct Row {
        int subMode;
        int paramIsWavelength;
        int rateChannel;
        int curves;
    };
    const Row rows[] = {
        {0, 0, 2, 2}, // two inputs, two curves
        {2, 0, 2, 1}, // TRES
        {0, 1, 2, 1}, // oscilloscope into a TRES data set
        {0, 1, 1, 1}, // ... showing input 1, which is not measured
    };
    Machine(kNarrowPeak);
    StoreQuietBoard(*env, "1000001");
    env->Store("1000001/ControlPanel", "AcqTacq", 300);
    CHistogram& h = Build();
    h.ResetData();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.subMode * 10 + row.paramIsWavelength);
        for (int b = 0; b < 4; ++b)
            h.m_CurveValid[b].bValid = 0;
        h.m_nActiveCurve = 0;
        h.m_nSubMode = row.subMode;
        h.m_bParamIsWavelength = row.paramIsWavelength;
        h.m_nRateChannel = row.rateChannel;
        h.m_nDisplayCounts = 77;
        h.m_Curves[1].nTacq = -5; // a block the run must leave alone when it records one curve
        RunCycle(h, 100, 20);
        EXPECT_EQ(h.m_Curves[1].nTacq, row.curves == 2 ? 300 : -5);
        EXPECT_EQ(h.CurvesPerRun(), row.curves);
        EXPECT_EQ(h.m_CurveValid[0].bValid, 1);
        EXPECT_EQ(h.m_CurveValid[1].bValid, row.curves == 2 ? 1 : 0);
        if (row.rateChannel == 2) {
            std::uint64_t total = 0;
            for (int i = 0; i < row.curves; ++i)
                total += h.m_nCounts[i];
            EXPECT_EQ(h.m_nDisplayCounts, total);
        } else {
            // Nothing of an input that was not measured reaches the display.
            EXPECT_EQ(h.m_nDisplayCounts, 77u);
            EXPECT_EQ(h.m_nPeakCounts, 0u);
        }
    }
}

TEST_F(ModelTest, Block511WithTwoInputsStopsAtTheLastSlot)
{
    Machine(kNarrowPeak);
    StoreQuietBoard(*env, "1000001");
    env->Store("1000001/ControlPanel", "AcqTacq", 300);
    CHistogram& h = Build();
    h.ResetData();
    h.m_nActiveCurve = 511;
    const RunResult r = RunCycle(h, 100, 20);
    EXPECT_EQ(r.lastUpdate, 0);
    EXPECT_EQ(h.m_CurveValid[511].bValid, 1);
    EXPECT_EQ(h.m_Curves[511].nChannel, 0);
    EXPECT_NE(h.m_pBins[511], nullptr);
    EXPECT_GT(h.m_nCounts[0], 0u);
}

TEST_F(ModelTest, EdgeTriggerBoardMeasures)
{
    Machine("two-boards", true);
    g_strWantedSerial = "1000002";
    env->Store("1000002/ControlPanel", "SyncChanOffs", 0);
    env->Store("1000002/ControlPanel", "AcqTacq", 500);
    CHistogram& h = Build();
    h.ResetData();
    ASSERT_EQ(g_nDevIdx, 1);
    EXPECT_EQ(h.m_nNumChannels, 1);
    EXPECT_EQ(h.m_HardwareInfo.nSyncTrigKind, 2);
    EXPECT_EQ(vd470::g_dev[1].syncEdgeLevel, -50);
    RunCycle(h, 100, 20);
    EXPECT_EQ(h.m_CurveValid[0].bValid, 1);
    EXPECT_EQ(h.m_CurveValid[1].bValid, 0);
    EXPECT_GT(h.m_Curves[0].nIntegralCount, 0u);
    EXPECT_EQ(h.m_Curves[0].Channel.nTrigKind, 2);
}

TEST_F(ModelTest, UsbUnitMeasuresAndFailsCleanlyWhenPulledOut)
{
    Machine("usb-units", true);
    g_strWantedSerial = "2000001";
    // An acquisition far longer than the ticks: only the pulled unit can end the run, however
    // slowly a loaded machine runs the ticks.
    env->Store("2000001/ControlPanel", "AcqTacq", 600000);
    CHistogram& h = Build();
    h.ResetData();
    ASSERT_EQ(g_nDevIdx, 4);
    ASSERT_EQ(h.m_bHardwareActive, 1);
    vdsim::UsbUnit* unit = modeltest::Environment::Usb(0);
    ASSERT_NE(unit, nullptr);
    const RunResult r = RunCycle(h, 100, 40, [&](int t) {
        if (t == 2) unit->pullOut();
    });
    EXPECT_LT(r.ticks, 40);
    EXPECT_NE(r.updates.back(), 0);
    EXPECT_EQ(r.updates.front(), 0);
}

TEST_F(ModelTest, PeakAndWidthOnSyntheticBuffers)
{
    struct Row {
        const char* name;
        std::vector<std::pair<int, std::uint32_t>> bins;
        int peakBin;
        std::uint32_t peakCounts;
        int widthBins;
    };
    const std::vector<Row> rows = {
        {"all zero", {}, 0, 0, 0},
        {"bin 1 beside a high bin 0", {{0, 90}, {1, 100}, {2, 60}, {3, 10}}, 1, 100, 2},
        {"plateau takes its first bin", {{10, 50}, {11, 50}, {12, 50}, {13, 10}}, 10, 50, 3},
        {"single count spans all but bin 0", {{100, 1}}, 100, 1, kHistoBins - 1},
        {"last bin", {{kHistoBins - 1, 8}, {kHistoBins - 2, 4}}, kHistoBins - 1, 8, 2},
    };
    Machine(modeltest::kNoBoards);
    CHistogram* model = &Build();
    for (const Row& row : rows) {
        std::vector<std::uint32_t> buf(kHistoBins, 0);
        for (auto [k, v] : row.bins)
            buf[k] = v;
        model->FindPeakAndWidth(buf.data(), 0.025);
        EXPECT_EQ(model->m_nPeakBin, row.peakBin) << row.name;
        EXPECT_EQ(model->m_nPeakCounts, row.peakCounts) << row.name;
        EXPECT_DOUBLE_EQ(model->m_dPeakPos, row.peakCounts ? (row.peakBin + 0.5) * 0.025 : 0.0) << row.name;
        EXPECT_DOUBLE_EQ(model->m_dFWHM, row.widthBins * 0.025) << row.name;
    }
}
