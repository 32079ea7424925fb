#pragma once
// The board's record FIFO: a ring of fixed capacity. A record that finds it
// full is lost and latches "events dropped", as on the board.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vdsim
{

class Fifo
{
  public:
    explicit Fifo(std::uint32_t capacity = 1u << 19)
    {
        std::uint32_t c = 256;
        while (c < capacity)
            c <<= 1;
        buf_.assign(c, 0);
        mask_ = c - 1;
    }
    std::uint32_t capacity() const { return mask_ + 1; }
    std::uint32_t size() const { return count_; }
    bool full() const { return count_ == mask_ + 1; }
    std::uint64_t dropped() const { return dropped_; }

    void push(std::uint32_t r)
    {
        if (count_ == mask_ + 1) {
            ++dropped_;
            return;
        }
        buf_[(head_ + count_) & mask_] = r;
        ++count_;
    }
    // Takes a run of records: what fits goes in whole (at most two copies),
    // the rest is lost.
    void push(const std::uint32_t* r, std::size_t n)
    {
        const std::uint32_t room = mask_ + 1 - count_;
        const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(n, room));
        dropped_ += n - take;
        const std::uint32_t tail = (head_ + count_) & mask_;
        const std::uint32_t first = std::min<std::uint32_t>(take, mask_ + 1 - tail);
        std::memcpy(buf_.data() + tail, r, first * 4u);
        std::memcpy(buf_.data(), r + first, (take - first) * 4u);
        count_ += take;
    }
    // Moves up to n records out; returns how many.
    std::uint32_t pop(std::uint32_t* out, std::uint32_t n)
    {
        if (n > count_) n = count_;
        const std::uint32_t first = std::min<std::uint32_t>(n, mask_ + 1 - head_);
        std::memcpy(out, buf_.data() + head_, first * 4u);
        std::memcpy(out + first, buf_.data(), (n - first) * 4u);
        head_ = (head_ + n) & mask_;
        count_ -= n;
        return n;
    }
    // Records lost without being offered one by one.
    void noteDropped(std::uint64_t n) { dropped_ += n; }
    void clear()
    {
        head_ = count_ = 0;
        dropped_ = 0;
    }

  private:
    std::vector<std::uint32_t> buf_;
    std::uint32_t mask_ = 0, head_ = 0, count_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace vdsim
