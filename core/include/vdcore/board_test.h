#pragma once
// The board calls of the two service tests (dead time, markers): a short time-tagged run on
// the open board outside the data model's measurement cycle. The windows run these tests
// through this, never through the library. Every call returns the library's result; a call
// the board refuses by design (levels of an input it lacks, levels on an edge-trigger model)
// returns 0, as there is nothing to set. Virtual so that tests can stand in for the board.
#include <cstdint>
#include <string>

namespace vdcore
{

class BoardTest
{
  public:
    explicit BoardTest(int devIdx) : m_dev(devIdx) {}
    virtual ~BoardTest() = default;

    int DeviceIndex() const { return m_dev; }
    // Initialises the board for time tags (T2) in the library's test variant.
    virtual int InitTestMode();
    virtual int SetSyncDivider(int div);
    // Discriminator level and zero cross (mV) of the sync and of one input.
    virtual int SetSyncLevels(int level, int zeroCross);
    virtual int SetInputLevels(int channel, int level, int zeroCross);
    virtual int SetMarkerEnable(bool m1, bool m2, bool m3, bool m4);
    virtual int Start(int acquisitionMs);
    virtual int Stop();
    // Reads up to count records; got receives how many arrived.
    virtual int ReadRecords(std::uint32_t* buffer, int count, int& got);
    virtual int Flags(int& flags);
    // True once the run's acquisition time is over.
    virtual int TimeOver(bool& over);
    virtual int InputChannels(int& n);
    virtual int CountRate(int channel, int& rate);
    // The time tag's unit in ps.
    virtual int BaseResolutionPs(double& ps);

    // The library's name of an error code.
    static std::string ErrorName(int rc);

  private:
    int m_dev;
};

// The board's flag of a full FIFO (records lost).
inline constexpr int kBoardTestFifoFull = 0x0002;

} // namespace vdcore
