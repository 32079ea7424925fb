/*
 * Passes board test calls to the driver library for the device m_dev and hands back the library's
 * code, except that level settings the board does not support count as success. Outputs are set to
 * zero before the call, so they hold a defined value even if the library fails without writing
 * one.
 */
#include "vdcore/board_test.h"

#include "vd470lib.h"

namespace vdcore
{

// Ties the constant for the FIFO-full flag to the driver's own bit; a mismatch stops the build.
static_assert(kBoardTestFifoFull == FLAG_FIFOFULL);

namespace
{

// Levels on a board without constant-fraction discriminators have nothing to set.
int LevelsResult(int rc)
{
    return rc == VD470_ERROR_UNSUPPORTED_FUNCTION ? VD470_ERROR_NONE : rc;
}

} // namespace

int BoardTest::InitTestMode()
{
    return VD470_Initialize(m_dev, VD470_MODE_T2 + 1000);
}

int BoardTest::SetSyncDivider(int div)
{
    return VD470_SetSyncDiv(m_dev, div);
}

int BoardTest::SetSyncLevels(int level, int zeroCross)
{
    return LevelsResult(VD470_SetSyncCFD(m_dev, level, zeroCross));
}

int BoardTest::SetInputLevels(int channel, int level, int zeroCross)
{
    int n = 0;
    // With the number of inputs unknown no level is set, and the error goes back instead.
    if (int rc = InputChannels(n)) return rc;
    if (channel >= n) return VD470_ERROR_NONE; // an input the board does not have
    return LevelsResult(VD470_SetInputCFD(m_dev, channel, level, zeroCross));
}

int BoardTest::SetMarkerEnable(bool m1, bool m2, bool m3, bool m4)
{
    return VD470_SetMarkerEnable(m_dev, m1, m2, m3, m4);
}

int BoardTest::Start(int acquisitionMs)
{
    return VD470_StartMeas(m_dev, acquisitionMs);
}

int BoardTest::Stop()
{
    return VD470_StopMeas(m_dev);
}

int BoardTest::ReadRecords(std::uint32_t* buffer, int count, int& got)
{
    got = 0;
    return VD470_ReadFiFo(m_dev, buffer, count, &got);
}

int BoardTest::Flags(int& flags)
{
    flags = 0;
    return VD470_GetFlags(m_dev, &flags);
}

int BoardTest::TimeOver(bool& over)
{
    int status = 0;
    const int rc = VD470_CTCStatus(m_dev, &status);
    // A failed query reads as not over, so a caller that waits for the end must also look at the
    // return code.
    over = rc == 0 && status != 0;
    return rc;
}

int BoardTest::InputChannels(int& n)
{
    n = 0;
    return VD470_GetNumOfInputChannels(m_dev, &n);
}

int BoardTest::CountRate(int channel, int& rate)
{
    rate = 0;
    return VD470_GetCountRate(m_dev, channel, &rate);
}

int BoardTest::BaseResolutionPs(double& ps)
{
    int steps = 0;
    ps = 0;
    return VD470_GetBaseResolution(m_dev, &ps, &steps);
}

std::string BoardTest::ErrorName(int rc)
{
    // Zero-filled, so the result is empty if the library writes nothing.
    char name[64] = {};
    VD470_GetErrorString(name, rc);
    return name;
}

} // namespace vdcore
