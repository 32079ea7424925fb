/*
 * Draws each print page once into an image at a fixed resolution and scales that image to the
 * window. The page, zoom and two-page buttons all end in SetZoom, which sets the scale, sizes the
 * view and updates the buttons. PreviewPages keeps only the scale and asks the preview for the
 * current page, the number of pages shown and their images. Refresh has to run when the content or
 * number of pages changes, because images already drawn are reused until then.
 */
#include "CNewPreview.h"

#include "object_names.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace vdui
{

namespace
{
// Indexed by the Button enum, as are the tips below, so the three orders must stay the same.
const char* const kButtonTexts[CNewPreview::kButtons] = {
    "&Print...", "&Next Page", "Pre&v Page", "&Two Page", "Zoom &In", "Zoom &Out", "Page Set&up", "&Close"};
const char* const kButtonTips[CNewPreview::kButtons] = {
    "Print the document", "Show the next page",    "Show the previous page", "Show one or two pages",
    "Enlarge the page",   "Show more of the page", "Choose what is printed", "Close the preview"};
constexpr double kPreviewDpi = 150.0; // the page images' resolution
constexpr int kGap = 12;              // grey around and between the pages
} // namespace

// The pages shown, on a grey desk: fitted into the window or at the zoom's scale.
class PreviewPages : public QWidget
{
  public:
    explicit PreviewPages(CNewPreview& preview) : m_preview(preview) {}
    void SetScale(double scale) { m_scale = scale; }
    // Pixels of the page images on screen per image pixel.
    double Scale(QSize area) const
    {
        const QImage& img = m_preview.PageImage(m_preview.CurrentPage());
        // A zoom scale wins over fitting. A null image has no size to divide by, so fitting gives
        // 1.0.
        if (m_scale > 0 || img.isNull()) return m_scale > 0 ? m_scale : 1.0;
        const int n = m_preview.PagesShown();
        // Neighbouring pages share a gap: two images 1000 pixels wide in an area of 836 leave 836
        // - 36 = 800, a scale of 0.4.
        const double sx = double(area.width() - (n + 1) * kGap) / (n * img.width());
        const double sy = double(area.height() - 2 * kGap) / img.height();
        // The smaller factor keeps whole pages in sight; the floor keeps the scale positive when
        // the window is smaller than the gaps.
        return std::max(0.01, std::min(sx, sy));
    }
    QSize Needed(QSize area) const
    {
        const QImage& img = m_preview.PageImage(m_preview.CurrentPage());
        const double s = Scale(area);
        const int n = m_preview.PagesShown();
        return QSize(int(n * img.width() * s) + (n + 1) * kGap, int(img.height() * s) + 2 * kGap);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // When fitting, the scale follows the parent, the scroll area's viewport, so a resized
        // window fits the pages anew.
        const double s = Scale(parentWidget() ? parentWidget()->size() : size());
        int x = kGap;
        for (int i = 0; i < m_preview.PagesShown(); ++i) {
            const QImage& img = m_preview.PageImage(m_preview.CurrentPage() + i);
            const QRect r(x, kGap, int(img.width() * s), int(img.height() * s));
            p.drawImage(r, img);
            p.setPen(Qt::black);
            // A one-pixel pen draws one pixel beyond the rectangle's width and height, so
            // shrinking it keeps the frame on the page.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            x = r.right() + 1 + kGap;
        }
    }

  private:
    CNewPreview& m_preview;
    double m_scale = 0; // 0: fit
};

CNewPreview::CNewPreview(QSizeF pageMm, PaintPage paint, CountPages count, QWidget* parent)
    : QWidget(parent), m_pageMm(pageMm), m_paint(std::move(paint)), m_count(std::move(count))
{
    setObjectName(QLatin1String(names::kPrintPreview));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    for (int b = 0; b < kButtons; ++b) {
        m_buttons[b] = new QPushButton(QString::fromLatin1(kButtonTexts[b]));
        m_buttons[b]->setToolTip(QString::fromLatin1(kButtonTips[b]));
        bar->addWidget(m_buttons[b]);
    }
    bar->addStretch();
    layout->addLayout(bar);
    m_scroll = new QScrollArea;
    m_view = new PreviewPages(*this);
    m_scroll->setWidget(m_view);
    m_scroll->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_scroll, 1);
    connect(m_buttons[kPrint], &QPushButton::clicked, this, &CNewPreview::printClicked);
    connect(m_buttons[kNext], &QPushButton::clicked, this, [this] { Step(1); });
    connect(m_buttons[kPrev], &QPushButton::clicked, this, [this] { Step(-1); });
    connect(m_buttons[kTwoPage], &QPushButton::clicked, this, [this] {
        m_twoPages = !m_twoPages;
        m_buttons[kTwoPage]->setText(m_twoPages ? QStringLiteral("&One Page") : QStringLiteral("&Two Page"));
        Step(0);
    });
    connect(m_buttons[kZoomIn], &QPushButton::clicked, this, [this] { SetZoom(m_zoom + 1); });
    connect(m_buttons[kZoomOut], &QPushButton::clicked, this, [this] { SetZoom(m_zoom - 1); });
    connect(m_buttons[kPageSetup], &QPushButton::clicked, this, &CNewPreview::pageSetupClicked);
    connect(m_buttons[kClose], &QPushButton::clicked, this, &CNewPreview::closeClicked);
    // Runs last because it reaches the view, the scroll area and the buttons. The pageText it
    // emits comes before a caller can connect.
    Refresh();
}

int CNewPreview::PagesShown() const
{
    // The last page stands alone even in two-page mode: page 4 of 5 shows two, page 5 shows one.
    return m_twoPages && m_page < m_pages ? 2 : 1;
}

const QImage& CNewPreview::PageImage(int page)
{
    auto it = m_images.find(page);
    if (it != m_images.end()) return it->second;
    const double dotsPerMm = kPreviewDpi / 25.4;
    QImage img(std::max(1, int(m_pageMm.width() * dotsPerMm)),
               std::max(1, int(m_pageMm.height() * dotsPerMm)), QImage::Format_RGB32);
    img.setDotsPerMeterX(qRound(dotsPerMm * 1000));
    img.setDotsPerMeterY(qRound(dotsPerMm * 1000));
    img.fill(Qt::white);
    // A page outside the range stays white, but its image is cached too.
    if (m_paint && page >= 1 && page <= m_pages) {
        QPainter dc(&img);
        m_paint(dc, page);
    }
    // Insertions leave references into a std::map valid, so a returned image lasts until Refresh
    // clears the map.
    return m_images.emplace(page, std::move(img)).first->second;
}

QString CNewPreview::PageNumberText(int page, int pagesShown)
{
    const QStringList lines = QStringLiteral("Page %u\nPages %u-%u\n").split(QLatin1Char('\n'));
    const QByteArray form = lines[pagesShown == 2 ? 1 : 0].toLatin1();
    return pagesShown == 2
               ? QString::asprintf(form.constData(), unsigned(page), unsigned(page + pagesShown - 1))
               : QString::asprintf(form.constData(), unsigned(page));
}

void CNewPreview::Refresh()
{
    m_images.clear();
    m_pages = std::max(1, m_count ? m_count() : 1);
    Step(0);
}

void CNewPreview::OnDisplayPageNumber()
{
    emit pageText(PageNumberText(m_page, PagesShown()));
}

void CNewPreview::Step(int delta)
{
    // A delta of 0 only clamps: page 3 becomes 2 when a recount leaves two pages.
    m_page = std::clamp(m_page + delta, 1, m_pages);
    SetZoom(m_zoom);
    OnDisplayPageNumber();
}

void CNewPreview::SetZoom(int zoom)
{
    m_zoom = std::clamp(zoom, 0, 2);
    // Zoomed: the page at screen size (a 96 dpi desk) and twice that.
    m_view->SetScale(m_zoom == 0 ? 0.0 : m_zoom * 96.0 / kPreviewDpi);
    // The scroll area sizes the view when fitting. Zoomed, the resize below does, and it needs the
    // scale set first because Needed reads it.
    m_scroll->setWidgetResizable(m_zoom == 0);
    if (m_zoom != 0) m_view->resize(m_view->Needed(m_scroll->viewport()->size()));
    m_view->update();
    UpdateButtons();
}

void CNewPreview::UpdateButtons()
{
    // Tests the last page shown: pages 2-3 of 3 disable Next. Step moves by one page, so 2-3
    // follows 1-2.
    m_buttons[kNext]->setEnabled(m_page + PagesShown() - 1 < m_pages);
    m_buttons[kPrev]->setEnabled(m_page > 1);
    // Stays enabled for a single page while two-page mode is on, so the mode can be left.
    m_buttons[kTwoPage]->setEnabled(m_pages > 1 || m_twoPages);
    m_buttons[kZoomIn]->setEnabled(m_zoom < 2);
    m_buttons[kZoomOut]->setEnabled(m_zoom > 0);
}

} // namespace vdui
