#pragma once
// The kernel host's verifier: it tracks what a driver holds (requests, pool,
// descriptor lists, mappings, map registers, interrupts) and records misuse
// (IRQL, double completion, DPCs and timers left queued on deleted devices).
// A test asks it what was left or went wrong since a mark.
#include <cstdint>
#include <string>
#include <vector>

namespace vdk::verifier
{

enum class Kind { Irp, Pool, Mdl, IoSpace, UserMapping, MapRegisters, Adapter, Interrupt };
const char* KindName(Kind kind);

void Track(Kind kind, const void* object, std::string what);
// Returns false when the object was not tracked.
bool Untrack(Kind kind, const void* object);
void Finding(std::string text);

// Number of objects of a kind alive now.
std::size_t Live(Kind kind);
std::uint64_t Mark();
// Objects tracked after `mark` and still alive, and findings recorded after it.
std::vector<std::string> ProblemsSince(std::uint64_t mark);
// Findings recorded after `mark`, removed from the record (for tests that provoke them).
std::vector<std::string> TakeFindingsSince(std::uint64_t mark);

// For a module that carries the kernel host and is unloaded while the process
// goes on: frees the ledger, which otherwise lasts as long as the process.
// Call once the module's kernel hosts are gone; the verifier must not be used
// afterwards.
void ReleaseAtUnload();

} // namespace vdk::verifier
