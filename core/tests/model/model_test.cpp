// The data model's construction, resets and the trace map, with and without a
// board.
#include "devrecord.h"
#include "model/model_internal.h"
#include "model_fixture.h"

#include <cmath>
#include <cstring>

using modeltest::ModelTest;

// Runs the data model against simulated machines and checks what construction and reset do to it.
// A test calls Machine first, stores any settings it needs, then calls Build, because the
// constructor picks the board and loads the settings; ResetData then moves them into the live
// fields. The program-wide identity and the first-reset flag are shared state which Machine puts
// back beforehand. The last test needs no model and checks version formatting alone.
TEST_F(ModelTest, WithoutABoardTheModelServesFileViewing)
{
    Machine(modeltest::kNoBoards);
    CHistogram& h = Build();

    EXPECT_EQ(g_nDevIdx, -1);
    EXPECT_EQ(g_strSerial, "NoHardware");
    EXPECT_EQ(g_strHardwareID, "NoHardwareID");
    EXPECT_EQ(h.m_bHardwareActive, 0);
    EXPECT_EQ(h.m_bHardwareInitRun, 1);
    EXPECT_EQ(ui.keepAwakeRequests, 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
              "Could not open any Valdorix 470 device. \nHave device and driver been installed "
              "properly?  \n\n\nProgram will run in file viewing mode.  ");
    EXPECT_EQ(ui.messages[0].icon, vdcore::kMsgIconExclamation);
    ASSERT_NE(h.m_pPlotCache, nullptr);

    h.ResetData();
    EXPECT_EQ(g_bFirstReset, 0);
    EXPECT_STREQ(h.m_szComment, "Untitled");
    EXPECT_STREQ(h.m_szIdent, "Valdorix 470");
    EXPECT_STREQ(h.m_szFormatVersion, "2.0");
    EXPECT_EQ(h.m_nBinningSteps, 21);
    // Without a board the table holds the bare powers of two.
    for (int i = 0; i < kResolutionSteps; ++i)
        EXPECT_EQ(h.m_ResolutionTable[i], std::ldexp(1.0, i)) << i;
    // The bare table doubles at each step, so index 21 holds 2 to the power 21.
    EXPECT_EQ(h.m_ResolutionTable[21], 2097152.0);
}

TEST_F(ModelTest, FirstResetProgramsTheBoardAndASecondTouchesNeither)
{
    Machine("");
    // The group name is the serial of the default board, so these values have to be stored before
    // Build looks them up.
    env->Store("1000001/ControlPanel", "SyncDivider", 4);
    env->Store("1000001/ControlPanel", "AcqResol", 3);
    env->Store("1000001/ControlPanel", "AcqOffset", 20);
    env->Store("1000001/ControlPanel", "SyncCFDLevel", -120);
    env->Store("1000001/AxisPanel", "TAxisMax", 300);
    CHistogram& h = Build();
    ASSERT_EQ(h.m_bHardwareActive, 1);
    EXPECT_EQ(g_strHardwareID, "Valdorix 470 F");
    EXPECT_EQ(g_strSerial, "1000001");
    EXPECT_EQ(ui.keepAwakeRequests, 1);
    EXPECT_TRUE(ui.messages.empty());

    // The constructor does not program the board.
    const vd470::DevRecord& d = vd470::g_dev[g_nDevIdx];
    // The reference points at the library's own record, so the checks after each reset see the
    // board's current values without fetching them again.
    EXPECT_NE(d.syncDiv, 4);

    h.ResetData();
    EXPECT_EQ(d.syncDiv, 4);
    EXPECT_EQ(d.binning, 3);
    EXPECT_EQ(d.offset, 20);
    EXPECT_EQ(d.syncCfdLevel, -120);
    double res = 0;
    ASSERT_EQ(VD470_GetResolution(g_nDevIdx, &res), 0);
    // Each binning step doubles the base resolution of 25, so step 3 gives 25 * 2^3 = 200.
    EXPECT_DOUBLE_EQ(res, 25.0 * 8);
    EXPECT_EQ(h.m_nBinning, 3);
    EXPECT_EQ(h.m_nTimeAxisTo, 300u);
    EXPECT_EQ(h.m_HardwareInfo.nSyncDivider, 4);
    EXPECT_STREQ(h.m_HardwareInfo.szModel, "Valdorix 470 F");
    EXPECT_EQ(h.m_HardwareInfo.nSerial, 1000001);
    EXPECT_EQ(h.m_nNumChannels, 2);
    EXPECT_EQ(h.m_HardwareInfo.nEnabledMask, 3);
    EXPECT_EQ(h.m_HardwareInfo.nMarkerBits, 0xF0F);
    EXPECT_DOUBLE_EQ(h.m_ResolutionTable[0], 25.0);
    EXPECT_DOUBLE_EQ(h.m_ResolutionTable[21], 25.0 * 2097152);

    // A second reset keeps the live settings and sends nothing.
    h.m_nBinning = 5;
    // The live values now differ from the board's (8 against 4, and 5 against 3 for the binning),
    // so a reset that programmed the board again would show up in the record.
    h.m_HardwareInfo.nSyncDivider = 8;
    h.m_nTimeAxisTo = 77;
    h.m_nNumberOfCurves = 3;
    h.ResetData();
    EXPECT_EQ(d.syncDiv, 4);
    EXPECT_EQ(d.binning, 3);
    EXPECT_EQ(h.m_nBinning, 5);
    EXPECT_EQ(h.m_HardwareInfo.nSyncDivider, 8);
    EXPECT_EQ(h.m_nTimeAxisTo, 77u);
    EXPECT_EQ(h.m_nNumberOfCurves, 0);
}

TEST_F(ModelTest, EveryResetStartsWithTheIdentityTraceMap)
{
    Machine(modeltest::kNoBoards);
    // Stored targets start at 100 so that none of them equals the identity map; the reset has to
    // replace them rather than merely keep them.
    for (int i = 0; i < kDisplayTraces; ++i)
        env->Store("NoHardware/TraceMap", "Curve" + std::to_string(i) + "MapTo", 100 + i);
    env->Store("NoHardware/TraceMap", "CurveShow", 0);
    CHistogram& h = Build();
    EXPECT_EQ(h.m_Reg.nCurveMapTo[3], 103);
    EXPECT_EQ(h.m_Reg.nCurveShow, 0);
    h.ResetData();
    for (int i = 0; i < kDisplayTraces; ++i) {
        EXPECT_EQ(h.m_DispCurves[i].nMapTo, i);
        EXPECT_EQ(h.m_DispCurves[i].bShow, 1);
    }

    // Only valid blocks count; a buffer left from an earlier data set does not.
    EXPECT_EQ(h.CountShownTracesWithData(), 0);
    h.m_pBins[2] = new std::uint32_t[kHistoBins]();
    h.m_CurveValid[2].bValid = 1;
    h.m_CurveValid[5].bValid = 1;
    h.m_DispCurves[5].bShow = 0; // the shown flag is not consulted
    // Block 300 is valid but no trace maps to it yet, so only blocks 2 and 5 count. Mapping trace
    // 0 to it below raises the count to 3.
    h.m_CurveValid[300].bValid = 1;
    EXPECT_EQ(h.CountShownTracesWithData(), 2);
    h.m_DispCurves[0].nMapTo = 300;
    EXPECT_EQ(h.CountShownTracesWithData(), 3);
    h.ResetData();
    EXPECT_EQ(h.CountShownTracesWithData(), 0);
    // The reset keeps the buffer allocated and only drops the valid flags, so a non-null pointer
    // does not mean that a block has data.
    EXPECT_NE(h.m_pBins[2], nullptr);
}

// A version is two 32-bit words holding two 16-bit parts each, high half first. The 12-byte field
// leaves 11 characters and the terminator, so 12.0.345.6789 is cut to 12.0.345.67.
TEST(CreatorVersion, FitsItsFieldWhateverTheVersion)
{
    struct Case {
        FixedFileInfo info;
        const char* text;
    };
    const Case cases[] = {
        {{1u << 16 | 2, 3u << 16 | 4}, "1.2.3.4"},
        {{65535u << 16 | 65535, 65535u << 16 | 65535}, "65535.65535"},
        {{12u << 16 | 0, 345u << 16 | 6789}, "12.0.345.67"},
    };
    for (const Case& c : cases) {
        char field[12];
        // Filling the field first makes a missing terminator visible in the comparison.
        std::memset(field, 'x', sizeof field);
        vdcore::model::FormatCreatorVersion(CFileVersionInfo(c.info), field, sizeof field);
        EXPECT_STREQ(field, c.text);
    }
}
