// A .bit file on both readers of the service layer: the in-memory header check
// and the stream reader that fills a bounded buffer with the swapped stream.
#include "vd470_service.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
void Quiet(const char*, const char*, int) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vd470svc::SetMessageHandler(Quiet);
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    std::vector<std::uint8_t> header(data, data + size);
    char date[81], time[81];
    if (vd470svc::ParseBitfileHeader(header.data(), header.size(), date, time) == 0) {
        if (std::strlen(date) > 80 || std::strlen(time) > 80) __builtin_trap();
    }

    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!f) return 0;
    std::vector<std::uint8_t> stream(256);
    std::size_t count = 0;
    if (vd470svc::ReadBitfileStream(f, "fuzz.bit", stream.data(), stream.size(), &count) == 0 &&
        count > stream.size())
        __builtin_trap();
    std::fclose(f);
    return 0;
}
