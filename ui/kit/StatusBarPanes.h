#pragma once
// Controls that sit in a status-bar pane. The program uses the static one for
// the warnings icon; it reports clicks to the frame.
#include <QLabel>

namespace vdui
{

class CStatusBarStatic : public QLabel
{
    Q_OBJECT
  public:
    CStatusBarStatic(int paneId, const char* name, QWidget* parent = nullptr);
    int PaneId() const { return m_paneId; }

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int m_paneId;
};

} // namespace vdui
