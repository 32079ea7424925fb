/*
 * Hands out the installed UI host, or a default one, so callers need no null check.
 */
#include "vdcore/ui_host.h"

#include <atomic>

namespace vdcore {
namespace {
UiHost g_nullHost;
std::atomic<UiHost*> g_host{nullptr};
} // namespace

UiHost& Ui()
{
    UiHost* h = g_host.load(std::memory_order_acquire);
    return h ? *h : g_nullHost;
}

void SetUiHost(UiHost* host) { g_host.store(host, std::memory_order_release); }

} // namespace vdcore
