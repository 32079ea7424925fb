// The curve text of the export and of Edit Copy: a header, then one line per bin with
// a column for every shown trace that holds a valid curve.
#include "vdcore/histogram.h"
#include "vdcore/ui_host.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace
{

// Appends formatted text to a fixed buffer and never writes past it.
class TextOut
{
  public:
    // The buffer stays the caller's and must outlive this object. A negative size counts as zero,
    // and then nothing is written.
    TextOut(char* buffer, int size) : m_buf(buffer), m_size(size > 0 ? size : 0) {}

    // All or nothing: a piece that does not fit is dropped whole, and later calls do nothing, so
    // the text has no gap in its middle.
    void Put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (m_full) return;
        va_list ap;
        va_start(ap, fmt);
        const int room = m_size - m_len;
        const int n = room > 0 ? std::vsnprintf(m_buf + m_len, static_cast<std::size_t>(room), fmt, ap) : -1;
        va_end(ap);
        // vsnprintf returns the length it needed without the terminator, so a result equal to room
        // already means a cut: 10 characters need 11 bytes.
        if (n < 0 || n >= room) {
            m_full = true;
            // Ends the text before the piece that was cut, which matches the unchanged m_len.
            if (m_size > 0) m_buf[m_len < m_size ? m_len : m_size - 1] = '\0';
            return;
        }
        m_len += n;
    }
    int Length() const { return m_len; }
    bool Full() const { return m_full; }

  private:
    char* m_buf;
    int m_size;
    int m_len = 0;
    bool m_full = false;
};

} // namespace

// Returns the text length without the terminator, 0 when there is nothing to write or the user
// cancelled, and size or more when the buffer is too small. Callers must test for the last case
// before using the text.
int CHistogram::FormatText(char* buffer, int size, int allBins)
{
    // The 20 spare bytes hold the longest cell, ten digits and a tab, plus the line end, so a row
    // entry started below the limit fits whole.
    const int limit = size - 20;
    // Holds trace numbers, not memory blocks; nMapTo leads from one to the other, and several
    // traces may show the same block.
    int columns[kDisplayTraces];
    int nColumns = 0;
    float reference = 0;
    bool haveReference = false;
    int counted = 0;
    bool differ = false;
    for (int t = 0; t < kDisplayTraces; ++t) {
        const DisplayCurve& trace = m_DispCurves[t];
        if (!trace.bShow || trace.nMapTo < 0 || trace.nMapTo >= kCurveSlots ||
            !m_CurveValid[trace.nMapTo].bValid)
            continue;
        ++counted;
        const float res = static_cast<float>(m_Curves[trace.nMapTo].dResolution);
        // The first resolution other than zero becomes the reference. Comparing as float ignores
        // differences too small for that type.
        if (!haveReference && res != 0) {
            reference = res;
            haveReference = true;
        }
        if (m_pBins[trace.nMapTo]) columns[nColumns++] = t;
    }
    if (!haveReference) {
        vdcore::Ui().MessageBox("None of the selected curves contain valid data!", vdcore::kMsgOk,
                                vdcore::kMsgIconExclamation);
        return 0;
    }
    for (int t = 0; t < kDisplayTraces; ++t) {
        const DisplayCurve& trace = m_DispCurves[t];
        if (trace.bShow && trace.nMapTo >= 0 && trace.nMapTo < kCurveSlots &&
            m_CurveValid[trace.nMapTo].bValid &&
            static_cast<float>(m_Curves[trace.nMapTo].dResolution) != reference)
            differ = true;
    }
    // With allBins set the whole buffer is written and no question is asked.
    bool all = allBins != 0;
    if (!all && counted > 1 && differ) {
        if (vdcore::Ui().MessageBox(
                "Warning!\nThe curves have different resolutions!\nAll channels of all curves "
                "will be copied.",
                vdcore::kMsgOkCancel, vdcore::kMsgIconExclamation) == vdcore::kIdCancel)
            return 0;
        // Equal bin numbers mean different times once resolutions differ, so one time window
        // cannot be cut out for all the columns.
        all = true;
    }

    TextOut out(buffer, size);
    char when[128] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%c", &local);
    out.Put("#Valdorix 470  Histogram Data\t\t\t%s\r\n", when);
    out.Put("#channels per curve\r\n");

    // The range is half open: last is the first bin not written, and last - first goes into the
    // header.
    int first = 0, last = kHistoBins;
    if (!all) {
        // The bins of the shown time window; products in 64 bits so that a window of
        // millions of ns does not wrap.
        auto reaches = [&](int b, std::uint64_t ns) {
            for (int c = 0; c < nColumns; ++c) {
                // Resolutions are in ps and the axis limits in ns, hence the factor 1000. At 4 ps
                // per bin, 10 ns is reached at bin 2500, since 2500 * 4 = 10000.
                const double r = m_Curves[m_DispCurves[columns[c]].nMapTo].dResolution;
                if (r > 0 && b * r >= static_cast<double>(ns * 1000)) return true;
            }
            return false;
        };
        // If no bin reaches the start of the window, first stays at the end and the table has no
        // rows.
        first = kHistoBins;
        for (int b = 0; b < kHistoBins; ++b)
            if (reaches(b, m_nTimeAxisFrom)) {
                first = b;
                break;
            }
        // The search starts at first, so a window whose end is not after its start gives zero rows
        // and not a negative count.
        last = kHistoBins;
        for (int b = first; b < kHistoBins; ++b)
            if (reaches(b, m_nTimeAxisTo)) {
                last = b;
                break;
            }
    }

    out.Put("%d\r\n", last - first);
    out.Put("#display curve no.\r\n");
    for (int c = 0; c < nColumns; ++c)
        out.Put("%d\t", columns[c]);
    out.Put("\r\n#memory block no.\r\n");
    for (int c = 0; c < nColumns; ++c)
        out.Put("%d\t", m_DispCurves[columns[c]].nMapTo);
    out.Put("\r\n#ns/bin\r\n");
    // Converts ps to ns: 4 ps is printed as 0.0040.
    for (int c = 0; c < nColumns; ++c)
        out.Put("%4.4f\t", m_Curves[m_DispCurves[columns[c]].nMapTo].dResolution / 1000.0);
    out.Put("\r\n#counts\r\n");
    if (out.Full()) return size;

    for (int b = first; b < last; ++b) {
        for (int c = 0; c < nColumns; ++c) {
            // Adding the 20 back lifts the result to at least size, the sign of overflow. With
            // size 1000 the limit is 980, and a length of 985 returns 1005.
            if (out.Length() >= limit) return out.Length() + 20;
            out.Put("%u\t", m_pBins[m_DispCurves[columns[c]].nMapTo][b]);
        }
        if (out.Length() >= limit) return out.Length() + 20;
        out.Put("\r\n");
    }
    if (out.Full()) return size;
    return out.Length();
}
