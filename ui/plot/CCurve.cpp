// One curve's points, kept in X order.
#include "CCurve.h"

#include <algorithm>
#include <numeric>

namespace vdui
{

CCurve::CCurve(QString name, QColor colour, Qt::PenStyle style, int width)
    : m_name(std::move(name)), m_colour(colour), m_penStyle(style), m_penWidth(width)
{
}

int CCurve::Insert(float x, float y)
{
    // Finds the first X not less than x: inserting 2 into 1, 2, 2, 3 gives index 1. The index is
    // taken before the insertion, which invalidates the iterator.
    const auto at = std::lower_bound(m_x.begin(), m_x.end(), x);
    const auto i = at - m_x.begin();
    m_x.insert(at, x);
    m_y.insert(m_y.begin() + i, y);
    m_screenStale = true;
    return static_cast<int>(i);
}

void CCurve::RemoveAt(int i)
{
    m_x.erase(m_x.begin() + i);
    m_y.erase(m_y.begin() + i);
    m_screenStale = true;
}

// Does not sort, so the caller must pass an x that still fits between the neighbours.
void CCurve::SetPoint(int i, float x, float y)
{
    m_x[static_cast<std::size_t>(i)] = x;
    m_y[static_cast<std::size_t>(i)] = y;
    m_screenStale = true;
}

void CCurve::Assign(std::vector<float> xs, std::vector<float> ys)
{
    // Later points go before earlier ones of the same X, as one-by-one insertion leaves them.
    std::reverse(xs.begin(), xs.end());
    // The stable sort then keeps this reversed order among equals: X 2, 1, 2 with Y 5, 6, 7 ends
    // as 1, 2, 2 with 6, 7, 5.
    std::reverse(ys.begin(), ys.end());
    m_x = std::move(xs);
    m_y = std::move(ys);
    SortByX();
}

void CCurve::SortByX()
{
    // Sorts indices instead of values, so that each Y moves with its X.
    std::vector<std::size_t> order(m_x.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return m_x[a] < m_x[b]; });
    std::vector<float> x(m_x.size()), y(m_y.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        x[k] = m_x[order[k]];
        y[k] = m_y[order[k]];
    }
    m_x = std::move(x);
    m_y = std::move(y);
    m_screenStale = true;
}

// Needs as many values as there are Y values, in the same order, because SortByX() pairs them by
// index.
void CCurve::ReplaceX(std::vector<float> xs)
{
    m_x = std::move(xs);
    SortByX();
}

void CCurve::ReplaceY(std::vector<float> ys)
{
    m_y = std::move(ys);
    m_screenStale = true;
}

void CCurve::MapToScreen(const CurveRange& r, const PlotRc& plot)
{
    m_screen.resize(m_x.size());
    for (std::size_t i = 0; i < m_x.size(); ++i)
        m_screen[i] = DataToScreen(m_x[i], m_y[i], r, plot);
    m_screenStale = false;
}

} // namespace vdui
