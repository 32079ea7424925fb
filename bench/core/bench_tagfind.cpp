// Looking up tags in a header of 20,000 records: the index against a scan of the list.
#include "vdcore/tagfile.h"
#include "yardstick.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{

// Built on first use and then shared. The two names alternate and share an index per pair, so each
// name occurs once with each index from 0 to 9999: record 7 is HistResDscr_DataOffset with index
// 3.
TagList& Header()
{
    static TagList list;
    if (list.size() == 0) {
        for (int i = 0; i < 20000; ++i) {
            ReadTag t;
            std::snprintf(t.head.ident, 32, "%s",
                          i % 2 ? "HistResDscr_DataOffset" : "HistResDscr_CurveIndex");
            t.head.index = i / 2;
            t.head.type = kTagTypeInt8;
            t.tagNo = i % 2 ? kTagHistResDscrDataOffset : kTagHistResDscrDataOffset - 1;
            // The scan below compares this hash instead of the text, so it must be set before the
            // tag is added.
            t.identHash = TagFile_IdentHash(t.head.ident);
            list.Add(std::move(t));
        }
    }
    return list;
}

void BM_FindTagIndexed(benchmark::State& state)
{
    const TagList& list = Header();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            TagFile_FindTag(kTagKindVHU, list, "HistResDscr_DataOffset", kTagTypeInt8, i));
        // 7919 shares no factor with 10000, so all indexes are visited in scattered order before
        // any repeats: 0, 7919, 5838 and so on.
        i = (i + 7919) % 10000;
    }
    state.counters["lookups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    vdbench::AddMemcpyYardstick(state);
}
BENCHMARK(BM_FindTagIndexed);

// What a lookup costs when it walks the list, for comparison.
void BM_FindTagByScan(benchmark::State& state)
{
    const TagList& list = Header();
    int i = 0;
    for (auto _ : state) {
        // Hashed anew for each lookup, since the indexed lookup is also given the name as text.
        const std::uint32_t h = TagFile_IdentHash("HistResDscr_DataOffset");
        int found = -12;
        // Index i sits at position 2i + 1, so a full cycle walks about 10000 records per lookup on
        // average.
        for (std::size_t k = 0; k < list.size(); ++k)
            if (list[k].identHash == h && list[k].head.index == i && list[k].head.type == kTagTypeInt8) {
                found = static_cast<int>(k);
                break;
            }
        benchmark::DoNotOptimize(found);
        i = (i + 7919) % 10000;
    }
    state.counters["lookups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    vdbench::AddMemcpyYardstick(state);
}
BENCHMARK(BM_FindTagByScan);

} // namespace
