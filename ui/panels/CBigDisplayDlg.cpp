/*
 * Paints one readout of the view as an image of large digits that fills the window. Title, text
 * and enabled state are fetched from the view at each paint, so a repaint is all it takes to show
 * new values. On its first showing the window places itself by its index, using BigDisplayPlace.
 */
#include "CBigDisplayDlg.h"

#include "BigDigits.h"
#include "CValdorixView.h"
#include "PosStore.h"
#include "object_names.h"

#include <QApplication>
#include <QPainter>
#include <QShowEvent>

namespace vdui
{

namespace
{
constexpr int kTopMargin = 25;
} // namespace

std::optional<QPoint> BigDisplayPlace(const QRect& desktop, const QSize& window, int index)
{
    const int w = window.width(), h = window.height();
    if (w <= 0 || h <= 0 || index < 0) return std::nullopt;
    const int fit = (desktop.height() - kTopMargin) / h; // windows one above the other
    // Computed from the width because QRect::right() is one pixel less.
    const int right = desktop.left() + desktop.width();
    // On a 1920 by 1080 desktop at 0,0 with windows of 260 by 200, fit is 1055 / 200 = 5. Index 4
    // goes to (1660, 825), index 5 starts the second column at (1400, 25), and index 10 would end
    // below the desktop, so it gets no place.
    const QPoint p = index < fit ? QPoint(right - w, desktop.top() + kTopMargin + index * h)
                                 : QPoint(right - 2 * w, desktop.top() + kTopMargin + (index - fit) * h);
    if (!desktop.contains(QRect(p, window))) return std::nullopt;
    return p;
}

CBigDisplayDlg::CBigDisplayDlg(CValdorixView* view, int index)
    : QDialog(nullptr), m_view(view), m_index(index)
{
    setObjectName(QLatin1String(names::kBigDisplays[index >= 0 && index < 7 ? index : 0]));
    // Closing deletes the object, so it must be created with new, and a pointer kept elsewhere is
    // invalid afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // The view closes the open ones when it goes; they never keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The whole client is painted from the memory image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowIcon(QApplication::windowIcon());
    setMinimumSize(1, kMinClientHeight);
    resize(260, 90);
}

CBigDisplayDlg::~CBigDisplayDlg() = default;

void CBigDisplayDlg::showEvent(QShowEvent* event)
{
    // Placed once, and not on shows sent by the window system, so a position the user chose is
    // kept.
    if (!m_placed && !event->spontaneous()) {
        m_placed = true;
        setWindowTitle(QString());
        const QRect frame = frameGeometry();
        if (const auto p = BigDisplayPlace(VirtualScreenRect(), frame.size(), m_index)) move(*p);
    }
    QDialog::showEvent(event);
}

QImage CBigDisplayDlg::Render(const QSize& client)
{
    const QString title = m_view ? m_view->ReadoutTitle(m_index) : QString();
    // Set only when it differs, so a paint does not touch the title each time.
    if (windowTitle() != title) setWindowTitle(title);
    const QString text = m_view ? m_view->ReadoutText(m_index) : QString();
    const bool enabled = m_view ? m_view->ReadoutEnabled(m_index) : true;
    return PaintBigDigits(client, text, enabled);
}

void CBigDisplayDlg::paintEvent(QPaintEvent*)
{
    const QImage image = Render(size());
    if (image.isNull()) return;
    QPainter dc(this);
    dc.drawImage(0, 0, image);
}

} // namespace vdui
