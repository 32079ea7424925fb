#pragma once
// The program's side of the core's seam to the user interface: status text,
// repaints and refreshes of the view, message boxes and the file dialogs.
#include "vdcore/ui_host.h"

namespace vdui
{

class CValdorixApp;

class ProgramUiHost final : public vdcore::UiHost
{
  public:
    explicit ProgramUiHost(CValdorixApp* app) : m_app(app) {}

    void SetStatusText(const std::string& text) override;
    void RepaintPlotFrame() override;
    void RefreshAfterResetOrLoad() override;
    void SetCommentLine(const std::string& comment) override;
    void SetViewPath(const std::string& path) override;

    int MessageBox(const std::string& text, int buttons, int icon, unsigned helpContext) override;
    bool EditFileComment(vdcore::CommentEdit& edit) override;
    bool ChooseRecordRange(std::uint32_t records, std::uint32_t& from, std::uint32_t& to) override;
    int AskOverwrite(const std::string& message, const std::string& question, bool showDiscard) override;
    std::string GetSaveFileName(const std::string& suggested, const std::string& filter) override;
    void AddToRecentFileList(const std::string& path) override;

    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    bool ViewRunning() const override;
    void SetViewRunning(bool running) override;
    void RequestKeepAwake() override;

    vdcore::UiRect VirtualScreen() const override;
    vdcore::UiRect MainWindowRect() const override;
    std::string CommandLine() const override;

  private:
    CValdorixApp* m_app;
};

} // namespace vdui
