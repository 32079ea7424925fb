// Settings pushed to the board, the time-tagged mode switch, the trigger
// output, and the headless session: load, measure, save.
#include "devrecord.h"
#include "model_fixture.h"

#include <chrono>
#include <clocale>
#include <cmath>
#include <thread>

using modeltest::ModelTest;

TEST_F(ModelTest, TriggerOutputFollowsTheRequestsInUnitsOf100ns)
{
    struct Row {
        int forced, automatic;
        bool running;
        int sent;
        int on;
    };
    const Row rows[] = {
        {0, 0, true, 0, 0},  {1, 0, false, 10, 1}, {0, 1, false, 0, 0},
        {0, 1, true, 10, 1}, {1, 1, false, 10, 1},
    };
    Machine("");
    CHistogram& h = Build();
    h.ResetData();
    const vd470::DevRecord& d = vd470::g_dev[g_nDevIdx];
    h.m_HardwareInfo.nTrigOutPeriod = 1050;
    for (const Row& row : rows) {
        h.m_bTrigOutForced = row.forced;
        h.m_bTrigOutAuto = row.automatic;
        ui.running = row.running;
        h.UpdateTriggerOutput();
        EXPECT_EQ(d.trigOutPeriod, row.sent) << row.forced << row.automatic << row.running;
        EXPECT_EQ(h.m_HardwareInfo.bTrigOutOn, row.on);
        // The running state given by the caller instead of the view's.
        EXPECT_EQ(h.SetTriggerOutputState(row.running ? 0 : 1), 0);
        const bool onWhenFlipped = row.forced || (row.automatic && !row.running);
        EXPECT_EQ(d.trigOutPeriod, onWhenFlipped ? 10 : 0);
    }
}

TEST_F(ModelTest, StopOverflowOffIsSentAsTheLargestCount)
{
    Machine("");
    CHistogram& h = Build();
    h.ResetData();
    const vd470::DevRecord& d = vd470::g_dev[g_nDevIdx];
    h.m_bStopOnOvfl = 1;
    h.m_nStopAt = 500;
    h.ApplyStopOverflow();
    EXPECT_EQ(d.stopOverflow, 1);
    EXPECT_EQ(d.overflowLimit, 500u);
    h.m_bStopOnOvfl = 0;
    h.ApplyStopOverflow();
    EXPECT_EQ(d.stopOverflow, 0);
    EXPECT_EQ(d.overflowLimit, 0xFFFFFFFFu);
}

TEST_F(ModelTest, BinningStepsAreClampedToTheTable)
{
    struct Row {
        int boardSteps;
        int storedBinning;
        int steps;
        int binning;
    };
    const Row rows[] = {
        {22, 21, 22, 21}, // the board's own count
        {10, 21, 10, 9},  // fewer steps: the code is lowered to the last step
        {40, 21, 22, 21}, // more than the table holds
        {0, 5, 1, 0},
    };
    for (const Row& row : rows) {
        Machine("");
        env->Store("1000001/ControlPanel", "AcqResol", row.storedBinning);
        CHistogram& h = Build();
        vd470::g_dev[g_nDevIdx].numBinSteps = row.boardSteps;
        h.ResetData();
        EXPECT_EQ(h.m_nBinningSteps, row.steps) << row.boardSteps;
        EXPECT_EQ(h.m_nBinning, row.binning) << row.boardSteps;
        hist.reset();
        scope.reset();
        env.reset();
    }
}

TEST_F(ModelTest, TimeTaggedModeOnlyForT2AndT3)
{
    struct Row {
        int mode;
        int rc;
        int measMode; // the board's mode afterwards
    };
    const Row rows[] = {
        {3, 0, 3}, {5, VD470_ERROR_INVALID_MODE, 3}, {0, VD470_ERROR_INVALID_MODE, 3}, {2, 0, 2}};
    Machine("");
    CHistogram& h = Build();
    h.ResetData();
    for (const Row& row : rows) {
        ui.Clear();
        EXPECT_EQ(h.InitTTTRMode(row.mode), row.rc) << row.mode;
        EXPECT_EQ(vd470::g_dev[g_nDevIdx].measMode, row.measMode) << row.mode;
        EXPECT_EQ(ui.MessageTexts().size(), row.rc ? 1u : 0u);
        if (row.rc == 0) {
            EXPECT_EQ(h.m_Reg.nTTTRMeasMode, row.mode);
            EXPECT_EQ(g_strHardwareID, "Valdorix 470 F");
        } else {
            EXPECT_EQ(ui.LastMessage(), "Error initializing TTTR mode");
        }
    }
    // Back to histogramming as the view does after a run.
    EXPECT_EQ(h.InitHardware(), 1);
    EXPECT_EQ(vd470::g_dev[g_nDevIdx].measMode, 0);
}

TEST_F(ModelTest, SettingsOfAnotherModelAreResetWhenApplied)
{
    Machine("");
    CHistogram& h = Build();
    h.ResetData();
    // As a reader leaves the model after loading a file of the edge-trigger board.
    std::snprintf(h.m_HardwareInfo.szModel, sizeof h.m_HardwareInfo.szModel, "Valdorix 470 C");
    h.m_HardwareInfo.nSyncLevel = 900;
    h.m_InputChannel[1].nZeroCrossOrEdge = 1;
    h.ApplySettings();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text.rfind("The settings in this file are from a different hardware model", 0),
              0u);
    EXPECT_EQ(h.m_HardwareInfo.nSyncLevel, -50);
    EXPECT_EQ(h.m_HardwareInfo.nSyncZeroCrossOrEdge, -10);
    EXPECT_EQ(h.m_InputChannel[1].nZeroCrossOrEdge, -10);
    EXPECT_EQ(vd470::g_dev[g_nDevIdx].syncCfdLevel, -50);
    // A file of the same board applies without a word.
    ui.Clear();
    h.m_HardwareInfo.nSyncLevel = -200;
    h.ApplySettings();
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(vd470::g_dev[g_nDevIdx].syncCfdLevel, -200);
}

// The whole session without a window: settings loaded, a decay measured into
// blocks 0 and 1, the settings saved back.
TEST_F(ModelTest, HeadlessSessionLoadsMeasuresAndSaves)
{
    Machine("[board 0]\nserial = 1000001\ndecay = 1:2.5\ndelay_ns = 8\nirf_fwhm_ps = 150\n");
    env->Store("1000001/ControlPanel", "AcqTacq", 800);
    env->Store("1000001/ControlPanel", "SyncChanOffs", 0);
    env->Store("1000001/ControlPanel", "AcqResol", 1);
    env->Store("1000001/Display", "DispRate", 200);
    CHistogram& h = Build();
    ASSERT_EQ(h.m_bHardwareActive, 1);
    h.ResetData();
    ASSERT_EQ(h.m_nTacq, 800);
    ASSERT_EQ(h.m_nBinning, 1);

    h.ApplySyncDividerAndClear();
    h.ApplyStopOverflow();
    ui.running = true;
    h.StartMeasurement();
    int flags = 0;
    for (int tick = 0; tick < 50; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(h.m_Reg.nDispRate));
        h.GetFlags(flags);
        ASSERT_EQ(h.UpdateMeas(), 0);
        if (h.IsAcquisitionDone()) break;
    }
    h.StopMeasurement();
    ui.running = false;
    h.FinishMeasurement();

    for (int b = 0; b < 2; ++b) {
        EXPECT_EQ(h.m_CurveValid[b].bValid, 1) << b;
        EXPECT_EQ(h.m_Curves[b].nTacq, 800);
        EXPECT_DOUBLE_EQ(h.m_Curves[b].dResolution, 50.0);
        EXPECT_GT(h.m_Curves[b].nIntegralCount, 10000u);
    }
    // A decay: after the peak the counts fall by e every 2.5 ns (50 bins of 50 ps).
    const std::uint32_t* bins = h.m_pBins[0];
    const int peak = h.m_nPeakBin;
    EXPECT_NEAR(h.m_dPeakPos, 8.0, 0.5);
    double early = 0, late = 0;
    for (int k = peak + 10; k < peak + 30; ++k)
        early += bins[k];
    for (int k = peak + 60; k < peak + 80; ++k)
        late += bins[k];
    ASSERT_GT(late, 0);
    EXPECT_NEAR(early / late, std::exp(50 * 0.05 / 2.5), 0.25 * std::exp(1.0));
    vdsim::Board* board = modeltest::Environment::Board(0);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->recordsDropped(), 0u);
    EXPECT_GE(board->recordsProduced(), h.m_nCounts[0] + h.m_nCounts[1]);

    h.m_nActiveCurve = 2;
    EXPECT_EQ(h.SaveSettings(), 1);
    EXPECT_EQ(env->Stored("1000001/ControlPanel", "AcqTacq").toInt(), 800);
    EXPECT_EQ(env->Stored("1000001/ControlPanel", "AcqBlock").toInt(), 2);
    EXPECT_EQ(env->Stored("1000001/Display", "DispRate").toInt(), 200);
    EXPECT_EQ(env->Stored("1000001/DeviceInfo", "HardwareIdent").toString(), "Valdorix 470 F");
    EXPECT_TRUE(ui.messages.empty());
}

// The model switches the process to the user's locale; numbers that the
// simulated machine and the settings parse must not follow it.
TEST_F(ModelTest, ParsingDoesNotFollowTheUsersLocale)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no comma locale installed";
    std::setlocale(LC_ALL, "C");
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    Machine("[board 0]\nserial = 1000001\nsync_rate = 1.25e7\n");
    env->Store("1000001/ControlPanel", "AcqTacq", "1500");
    CHistogram& h = Build();
    modeltest::SetOrUnset("LC_ALL", old != nullptr, saved);
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "de_DE.UTF-8");
    ASSERT_EQ(h.m_bHardwareActive, 1);
    EXPECT_EQ(h.m_Reg.nAcqTacq, 1500);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_NEAR(h.GetRate(0), 1.25e7, 0.05 * 1.25e7);
    std::setlocale(LC_ALL, "C");
}

TEST_F(ModelTest, WarningsTextIsMaskedByTheStoredMask)
{
    struct Row {
        int mask;
        bool text;
    };
    const Row rows[] = {
        {-1, true}, {0, false}, {WARNING_SYNC_RATE_ZERO, true}, {~WARNING_SYNC_RATE_ZERO, false}};
    // A sync level beyond the pulses' peak: no sync counted, so the board warns of a sync rate of zero
    // (and of nothing else, as the last row shows).
    Machine("");
    env->Store("1000001/ControlPanel", "SyncCFDLevel", -1200);
    CHistogram& h = Build();
    h.ResetData();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (const Row& row : rows) {
        h.m_Reg.nWarningsMask = row.mask;
        std::string text = "stale";
        h.GetWarningsText(text);
        EXPECT_EQ(!text.empty(), row.text) << row.mask << ": " << text;
    }
}
