#include "files/t3_binning.h"

#include "vdcore/tttr_records.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vdcore
{

T3Binner::T3Binner(std::uint32_t* const bins[2], int channels, std::uint32_t maxChannelField,
                   std::uint64_t resolutionPs, std::uint64_t syncPeriodPs)
    : m_bins{bins[0], bins[1]}, m_channels(channels < 0 ? 0u : static_cast<std::uint32_t>(channels)),
      m_maxField(maxChannelField), m_res(resolutionPs), m_period(syncPeriodPs)
{
    for (std::uint32_t c = 0; c < m_channels && c < 2; ++c)
        m_integral[c] = Sum(c);
}

// The photons of a channel are what its bins gained: counting them once at the end
// keeps the per-record work small.
std::uint64_t T3Binner::Sum(std::uint32_t c) const
{
    std::uint64_t sum = 0;
    for (int b = 0; b < 32768; ++b)
        sum += m_bins[c][b];
    return sum;
}

std::uint64_t T3Binner::IntegralCount(int c) const
{
    if (c < 0 || static_cast<std::uint32_t>(c) >= m_channels || c >= 2) return 0;
    return Sum(static_cast<std::uint32_t>(c)) - m_integral[c];
}

T3Binner::Result T3Binner::Feed(const std::uint32_t* records, std::size_t n)
{
    // Work on locals: the bins are 32-bit words like some members, and writes through
    // them would make the compiler reload every member for every record.
    std::uint32_t* const bins[2] = {m_bins[0], m_bins[1]};
    const std::uint32_t channels = m_channels, mask = channels - 1u, maxField = m_maxField;
    std::uint64_t overflow = m_overflow;
    std::uint32_t lastRecord = m_lastRecord;
    std::uint64_t lastOverflow = m_lastOverflow;
    bool haveLast = m_haveLast;
    Result result = kOk;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t r = records[i];
        // The special bit and the channel field in one: a photon of a legal channel is
        // the common case and takes one comparison.
        const std::uint32_t top = r >> 25;
        if (__builtin_expect(top <= maxField, 1)) {
            const std::uint32_t c = top & mask;
            if (c >= channels) continue;
            ++bins[c][tttr::T3DTime(r)];
            haveLast = true;
            lastRecord = r;
            lastOverflow = overflow;
            if (__builtin_expect(!m_haveFirst, 0)) {
                const std::uint64_t t = (overflow + tttr::T3NSync(r)) * m_period + tttr::T3DTime(r) * m_res;
                if (t != 0) {
                    m_first = t;
                    m_haveFirst = true;
                }
            }
        } else if (tttr::IsSpecial(r)) {
            if (tttr::Channel(r) == tttr::kOverflowChannel) overflow += tttr::T3OverflowAdvance(r);
        } else {
            result = kIllegalChannel;
            break;
        }
    }
    m_overflow = overflow;
    m_haveLast = haveLast;
    m_lastRecord = lastRecord;
    m_lastOverflow = lastOverflow;
    return result;
}

namespace
{

// Reading the next block while the current one is sorted keeps the disk busy: a helper
// thread fills blocks in file order, the caller sorts them in the same order.
class BlockReader
{
  public:
    static constexpr std::size_t kBlockRecords = 1u << 18; // 1 MiB
    static constexpr int kBlocks = 3;

    BlockReader(std::FILE* f, std::uint64_t count) : m_f(f), m_left(count)
    {
        for (auto& b : m_blocks)
            b.records.resize(kBlockRecords);
        m_thread = std::thread([this] { Fill(); });
    }
    ~BlockReader()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next block in file order: its records and their number; false at the end.
    // `shortRead` tells whether the file ended before the count.
    bool Next(const std::uint32_t*& records, std::size_t& n, bool& shortRead)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_haveCurrent) {
            m_blocks[m_current].full = false; // the caller is done with it
            m_current = (m_current + 1) % kBlocks;
            m_haveCurrent = false;
            m_changed.notify_all();
        }
        m_changed.wait(lock, [this] { return m_blocks[m_current].full || m_done; });
        Block& b = m_blocks[m_current];
        if (!b.full) {
            shortRead = m_short;
            return false;
        }
        m_haveCurrent = true;
        records = b.records.data();
        n = b.count;
        shortRead = false;
        return true;
    }

  private:
    struct Block {
        std::vector<std::uint32_t> records;
        std::size_t count = 0;
        bool full = false;
    };

    void Fill()
    {
        int next = 0;
        for (;;) {
            if (m_left == 0) break;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_blocks[next].full || m_stop; });
            if (m_stop) break;
            lock.unlock();
            Block& b = m_blocks[next];
            const std::size_t want =
                m_left < kBlockRecords ? static_cast<std::size_t>(m_left) : kBlockRecords;
            const std::size_t got = std::fread(b.records.data(), sizeof(std::uint32_t), want, m_f);
            lock.lock();
            m_left -= got;
            if (got) {
                b.count = got;
                b.full = true;
                next = (next + 1) % kBlocks;
            }
            if (got != want) {
                m_short = true;
                break;
            }
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }

    std::FILE* m_f;
    std::uint64_t m_left; // records still to read; only the reader thread touches it
    Block m_blocks[kBlocks];
    int m_current = 0;
    bool m_haveCurrent = false;
    bool m_short = false, m_done = false, m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

} // namespace

T3Binner::Result T3Binner::Run(std::FILE* f, std::uint64_t count)
{
    constexpr std::size_t kChunk = 8192;
    if (count >= 4 * BlockReader::kBlockRecords) {
        // Large ranges: the disk reads ahead while the records are sorted.
        BlockReader reader(f, count);
        const std::uint32_t* records = nullptr;
        std::size_t n = 0;
        bool shortRead = false;
        while (reader.Next(records, n, shortRead)) {
            const Result r = Feed(records, n);
            if (r != kOk) return r;
        }
        return shortRead ? kShortRead : kOk;
    }
    std::uint32_t buf[kChunk];
    while (count) {
        const std::size_t n = count < kChunk ? static_cast<std::size_t>(count) : kChunk;
        if (std::fread(buf, sizeof buf[0], n, f) != n) return kShortRead;
        const Result r = Feed(buf, n);
        if (r != kOk) return r;
        count -= n;
    }
    return kOk;
}

std::uint64_t T3Binner::LastTime() const
{
    if (!m_haveLast) return 0;
    return (m_lastOverflow + tttr::T3NSync(m_lastRecord)) * m_period + tttr::T3DTime(m_lastRecord) * m_res;
}

std::int32_t CountRate(std::uint64_t counts, std::uint64_t firstPs, std::uint64_t lastPs)
{
    const std::uint64_t span = lastPs - firstPs;
    if (span == 0) return 0;
    const double rate = std::floor(static_cast<double>(counts) * 1e12 / static_cast<double>(span));
    if (!(rate >= 0)) return 0;
    if (rate >= 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(rate);
}

} // namespace vdcore
