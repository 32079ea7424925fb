#pragma once
// The seam between a PCI device model (the simulated board) and the bus it is
// plugged into (the kernel host's simulated PCI bus).
#include <cstddef>
#include <cstdint>

namespace vdhw {

// What the bus gives a device: bus-master writes and its interrupt line.
class PciBusHost {
public:
    virtual ~PciBusHost() = default;
    // Bus-master write of `length` bytes at a bus address. False when no map
    // register covers the range (the device sees a master abort and writes nothing).
    virtual bool dmaWrite(std::uint64_t busAddress, const void* data, std::size_t length) = 0;
    // Level-triggered interrupt line. May be called from any thread, also from
    // inside mmioWrite; the host never runs the ISR inside this call.
    virtual void setIrqLevel(bool asserted) = 0;
};

class PciDevice {
public:
    virtual ~PciDevice() = default;
    virtual std::uint16_t vendorId() const = 0;
    virtual std::uint16_t deviceId() const = 0;
    // Size in bytes of memory BAR 0..5; 0 for an absent BAR.
    virtual std::uint64_t barSize(int bar) const = 0;
    // Register access; size 1, 2, 4 or 8. Thread-safe.
    virtual std::uint64_t mmioRead(int bar, std::uint64_t offset, unsigned size) = 0;
    virtual void mmioWrite(int bar, std::uint64_t offset, std::uint64_t value, unsigned size) = 0;
    // Plugged in (host non-null) or pulled (null). The device stops DMA and
    // drops its line before attach(nullptr) returns.
    virtual void attach(PciBusHost* host) = 0;
};

} // namespace vdhw
