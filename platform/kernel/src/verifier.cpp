// The verifier's ledger of live objects and findings.
#include "vdk/verifier.h"

#include <map>
#include <mutex>
#include <utility>

namespace vdk::verifier
{
namespace
{

struct Entry {
    std::uint64_t serial;
    std::string what;
};

// Tracked objects and findings draw their numbers from one counter, so a single mark splits both
// into before and after.
struct Ledger {
    std::mutex mutex;
    std::uint64_t serial = 0;
    std::map<std::pair<Kind, const void*>, Entry> live;
    std::vector<std::pair<std::uint64_t, std::string>> findings;
};

// Outlives every static that might still release objects; freed only by ReleaseAtUnload.
Ledger*& ledgerSlot()
{
    // The initializer runs once, on first use. A slot emptied later is not filled again.
    static Ledger* l = new Ledger;
    return l;
}

Ledger& ledger()
{
    return *ledgerSlot();
}

} // namespace

void ReleaseAtUnload()
{
    // Leaves the slot null, and ledger() dereferences it without a test. This has to be the last
    // call into the verifier, after all objects are released.
    delete std::exchange(ledgerSlot(), nullptr);
}

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Irp:
        return "IRP";
    case Kind::Pool:
        return "pool block";
    case Kind::Mdl:
        return "MDL";
    case Kind::IoSpace:
        return "I/O space mapping";
    case Kind::UserMapping:
        return "user mapping";
    case Kind::MapRegisters:
        return "map registers";
    case Kind::Adapter:
        return "DMA adapter";
    case Kind::Interrupt:
        return "connected interrupt";
    }
    return "object";
}

void Track(Kind kind, const void* object, std::string what)
{
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    // The kind is part of the key, so one address can be live under two kinds. Tracking the same
    // pair again replaces the entry and gives it a newer serial.
    l.live[{kind, object}] = Entry{++l.serial, std::move(what)};
}

bool Untrack(Kind kind, const void* object)
{
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    // False means the object was not live under this kind; ExFreePoolWithTag turns that into a
    // finding.
    return l.live.erase({kind, object}) != 0;
}

void Finding(std::string text)
{
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    l.findings.emplace_back(++l.serial, std::move(text));
}

std::size_t Live(Kind kind)
{
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    std::size_t n = 0;
    for (auto& [key, e] : l.live)
        if (key.first == kind) ++n;
    return n;
}

std::uint64_t Mark()
{
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    // If this returns 5, whatever is recorded next gets 6 or more and counts as later. Mark 0
    // covers everything.
    return l.serial;
}

std::vector<std::string> ProblemsSince(std::uint64_t mark)
{
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    std::vector<std::string> out;
    // Leaks come first, in order of kind and address, then findings in the order they were made.
    // Nothing is removed, so a second call reports them again.
    for (auto& [key, e] : l.live)
        if (e.serial > mark) out.push_back(std::string("leaked ") + KindName(key.first) + ": " + e.what);
    for (auto& [serial, text] : l.findings)
        if (serial > mark) out.push_back(text);
    return out;
}

std::vector<std::string> TakeFindingsSince(std::uint64_t mark)
{
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    std::vector<std::string> out;
    // Removes what it returns, so a test that provokes a finding on purpose can collect it before
    // the end-of-test check sees it. Live objects stay in the ledger.
    std::erase_if(l.findings, [&](auto& f) {
        if (f.first <= mark) return false;
        out.push_back(f.second);
        return true;
    });
    return out;
}

} // namespace vdk::verifier
