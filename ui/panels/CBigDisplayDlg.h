#pragma once
// A large-digit window: one of the view's seven readouts in digits that scale with the
// window, titled with the readout's caption. The view opens one per readout and repaints
// the open ones with every rate update; each closes by its close box or Escape and with
// the view.
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace vdui
{

class CValdorixView;

// Where window `index` of the large digits goes at opening: the right edge of the virtual
// desktop `desktop` (which need not start at 0,0), 25 pixels down, one under the other,
// the ones that do not fit at the top of the column left of it. Nothing when that place
// does not lie wholly inside the desktop.
std::optional<QPoint> BigDisplayPlace(const QRect& desktop, const QSize& window, int index);

class CBigDisplayDlg : public QDialog
{
    Q_OBJECT
  public:
    // The smallest client height: the digits need room for their cell.
    static constexpr int kMinClientHeight = 50;

    CBigDisplayDlg(CValdorixView* view, int index);
    ~CBigDisplayDlg() override;

    int Index() const { return m_index; }
    // What one paint shows, for the client size (also the title, taken from the view).
    QImage Render(const QSize& client);

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    CValdorixView* m_view;
    int m_index;
    bool m_placed = false;
};

} // namespace vdui
