#pragma once
// The TRES scan over a table of the module's functions: the Monochromator
// command, the start checks, the stepping with its prompts, the status during a
// curve and the end. Every call into the module runs on the GUI thread; NextPos
// and the prompts run nested event loops, so a result that comes back after the
// scan was stopped or ended counts for nothing.
#include "MonoTable.h"
#include "ViewTres.h"

#include "vdcore/ui_host.h"

#include <QString>

#include <memory>

namespace vdui
{

class CMonoDll;

class TresScan final : public TresScanLink
{
  public:
    // Over a table (scripted in tests); bound says whether the module was bound.
    TresScan(MonoTable table, bool bound);
    // Over the loaded module, which the scan unloads when it goes.
    explicit TresScan(std::unique_ptr<CMonoDll> module);
    ~TresScan() override;

    bool Bound() const override { return m_bound; }
    bool Configured() const { return m_configured; }
    void OnMonochromator() override;
    bool CheckStart(CHistogram& h) override;
    void Begin() override;
    TresStep Step(TresPosition& next, const std::function<bool()>& stillRuns) override;
    void NestedTick() override;
    bool MeasuringStatus(int tacqMs, int secondsToGo) override;
    void Stop() override;
    void End() override;
    bool PromptOpen() const override { return m_promptOpen; }
    bool IrfPrompted() const { return m_irfPrompted; }

  private:
    // The scan stops here: StopScan once, before any message about it.
    void Finish();
    // A prompt before a curve; false when the scan did not survive it.
    bool Prompt(const char* text, unsigned scan, const std::function<bool()>& stillRuns);
    bool Live(unsigned scan, const std::function<bool()>& stillRuns) const
    {
        return m_running && scan == m_scan && stillRuns();
    }

    std::unique_ptr<CMonoDll> m_module;
    MonoTable m_t;
    bool m_bound = false;
    bool m_configured = false;
    bool m_running = false;
    bool m_promptOpen = false;
    bool m_irfPrompted = false;
    bool m_inNextPos = false;
    bool m_inNested = false;
    unsigned m_scan = 0; // changes whenever a scan begins or stops
};

// The window's left edge that puts a window of that width at the right end of the
// virtual desktop (which need not start at 0), never left of the desktop.
int TopRightLeft(const vdcore::UiRect& desktop, int width);

// The configuration file the module reads: VD_MONO_DIR or the program's folder.
QString MonoConfigPath();

// The text of a module buffer, cut at the buffer's end.
QString BufferText(const char* buffer, int size);

// The scan over libmono.so beside the program; unbound when it is absent.
std::unique_ptr<TresScanLink> MakeMonoScan();

} // namespace vdui
