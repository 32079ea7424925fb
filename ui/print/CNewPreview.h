#pragma once
// The print preview: the pages as they will print, with the button bar of the program's
// preview ("&Print...", "&Next Page", "Pre&v Page", one or two pages, "Zoom &In",
// "Zoom &Out", "Page Set&up", "&Close"). It takes the view's place in the main window
// while it is shown; its page text goes to the main window's message bar.
#include "PrintSwitches.h"

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <map>

class QPainter;
class QPushButton;
class QScrollArea;

namespace vdui
{

class PreviewPages;

class CNewPreview : public QWidget
{
    Q_OBJECT
  public:
    enum Button { kPrint, kNext, kPrev, kTwoPage, kZoomIn, kZoomOut, kPageSetup, kClose, kButtons };
    using PaintPage = std::function<void(QPainter& dc, int page)>;
    using CountPages = std::function<int()>;
    // pageMm: the printable page in millimetres; paint draws page 1..count onto a page image.
    CNewPreview(QSizeF pageMm, PaintPage paint, CountPages count, QWidget* parent = nullptr);

    QPushButton* ButtonAt(int b) const { return m_buttons[b]; }
    int CurrentPage() const { return m_page; }
    int PageCount() const { return m_pages; }
    int PagesShown() const;
    int Zoom() const { return m_zoom; } // 0 the whole page, 1 and 2 closer
    // The image of page 1..PageCount(), drawn when first asked for.
    const QImage& PageImage(int page);

    // "Page %u" or, with two pages shown, "Pages %u-%u".
    static QString PageNumberText(int page, int pagesShown);
    // The switches the last Page Setup of the preview started from.
    PrintSwitches m_switches;

    // Counts and draws the pages again (after a Page Setup).
    void Refresh();

  signals:
    void printClicked();
    void pageSetupClicked();
    void closeClicked();
    // The page text for the main window's message bar.
    void pageText(const QString& text);

  private:
    void OnDisplayPageNumber();
    void Step(int delta);
    void SetZoom(int zoom);
    void UpdateButtons();

    QSizeF m_pageMm;
    PaintPage m_paint;
    CountPages m_count;
    std::map<int, QImage> m_images;
    QScrollArea* m_scroll;
    PreviewPages* m_view;
    QPushButton* m_buttons[kButtons] = {};
    int m_page = 1, m_pages = 1;
    bool m_twoPages = false;
    int m_zoom = 0;
};

} // namespace vdui
