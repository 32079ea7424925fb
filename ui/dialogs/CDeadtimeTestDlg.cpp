/*
 * Makes a short time-tagged run on the board and shows the smallest event spacing of inputs 0 and
 * 1, with values outside the expected band in red. OnInitDialog comes first: it prepares the board
 * and starts the tick that shows the count rates. OnStart then collects records in one buffer and
 * hands them to AnalyseDeadTime. m_running keeps the tick and a second start away from the board
 * during a run.
 */
#include "CDeadtimeTestDlg.h"

#include "HardwareTestUi.h"
#include "object_names.h"
#include "services.h"
#include "vdcore/board_test.h"
#include "vdcore/ui_host.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>

namespace vdui
{

namespace
{

constexpr int kLevelMv = -40;     // discriminator level of the sync and the inputs
constexpr int kZeroCrossMv = -10; // and their zero cross
constexpr double kLowRate = 2e5;  // a rate below it is too low for a meaningful test
// Both bounds still pass: ShowSpacings marks a value red only below 79 or above 94.
constexpr double kLowestSpacingNs = 79, kHighestSpacingNs = 94;
constexpr int kDrainSlackMs = 2000; // reads go on this long after the run at most

} // namespace

CDeadtimeTestDlg::CDeadtimeTestDlg(vdcore::BoardTest& board, QWidget* parent)
    : QDialog(parent), m_board(board), m_timers(Svc().makeTimers()), m_buffer(kRecordBuffer)
{
    setObjectName(QString::fromLatin1(names::kDeadtimeTest));
    setWindowTitle(QStringLiteral("Deadtime Test"));
    auto* grid = new QGridLayout(this);
    m_rate[0] = hwtest::AddField(grid, 0, QStringLiteral("Rate 0"));
    m_rate[1] = hwtest::AddField(grid, 1, QStringLiteral("Rate 1"));
    m_td[0] = hwtest::AddField(grid, 2, QStringLiteral("Td 0 / ns"));
    m_td[1] = hwtest::AddField(grid, 3, QStringLiteral("Td 1 / ns"));
    m_start = new QPushButton(QStringLiteral("start"));
    grid->addWidget(m_start, 2, 0);
    connect(m_start, &QPushButton::clicked, this, &CDeadtimeTestDlg::OnStart);
}

// The tick's callback holds this, so the timer must stop before the members are destroyed.
CDeadtimeTestDlg::~CDeadtimeTestDlg()
{
    m_timers->Kill(kRateTimerId);
}

// The steps end at the first refusal, and the timer is set only after all of them passed, so no
// rates are read from a half-prepared board.
bool CDeadtimeTestDlg::OnInitDialog()
{
    vdcore::WaitCursor wait;
    m_failure.Reset();
    m_spacing[0] = m_spacing[1] = kNoSpacingNs;
    if (!Check(m_board.InitTestMode(), "Initialisation") || !Check(m_board.SetSyncDivider(1), "Sync divider") ||
        !Check(m_board.SetSyncLevels(kLevelMv, kZeroCrossMv), "Sync levels"))
        return false;
    for (int ch = 0; ch < 3; ++ch)
        if (!Check(m_board.SetInputLevels(ch, kLevelMv, kZeroCrossMv), "Input levels")) return false;
    m_timers->Set(kRateTimerId, 500, [this] { OnTimer(); });
    return true;
}

void CDeadtimeTestDlg::OnTimer()
{
    if (m_running) return; // the run owns the board
    for (int ch = 0; ch < 2; ++ch) {
        int rate = 0;
        ++m_rateCalls;
        // A failed reading leaves the previous rate on display and shows no message; the call is
        // counted all the same.
        if (m_board.CountRate(ch, rate) != 0) continue;
        m_rate[ch]->setText(QString::asprintf("%3.2e", static_cast<double>(rate)));
        hwtest::SetRed(m_rate[ch], rate < kLowRate);
    }
}

void CDeadtimeTestDlg::ShowSpacings()
{
    for (int ch = 0; ch < 2; ++ch) {
        m_td[ch]->setText(QString::asprintf("%4.1lf", m_spacing[ch]));
        hwtest::SetRed(m_td[ch], m_spacing[ch] < kLowestSpacingNs || m_spacing[ch] > kHighestSpacingNs);
    }
}

void CDeadtimeTestDlg::OnStart()
{
    if (m_running) return;
    vdcore::WaitCursor wait;
    m_running = true;
    m_failure.Reset();
    m_analysis = DeadTimeAnalysis{};
    m_spacing[0] = m_spacing[1] = kNoSpacingNs;
    double resolutionPs = 0;
    int inputs = 0;
    if (!Check(m_board.BaseResolutionPs(resolutionPs), "Resolution") ||
        !Check(m_board.InputChannels(inputs), "Input channels") || !Check(m_board.Start(kRunMs), "Start")) {
        m_running = false;
        return;
    }
    // Reads until enough records arrived, the run is over and drained, or the run's time
    // and a slack have passed on this side; a short read pauses so the board can gather.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs + kDrainSlackMs);
    int total = 0;
    bool readFailed = false;
    bool over = false;
    while (total < kReadRequest) {
        // Once the board reports the end of the run, one more read fetches what was still waiting,
        // and then the loop ends.
        const bool wasOver = over;
        // The loop runs only while total is below 131072, so more than 131072 places are free and
        // the request always fits in the buffer.
        const int want = std::min(kReadRequest, kRecordBuffer - total);
        int got = 0;
        const int rc = m_board.ReadRecords(m_buffer.data() + total, want, got);
        if (rc != 0) {
            setWindowTitle(QStringLiteral("Oops, Error in TTReadData!"));
            Check(rc, "Reading the records");
            readFailed = true;
            break;
        }
        total += got;
        if (total >= kReadRequest || wasOver || std::chrono::steady_clock::now() >= deadline) break;
        // A full read suggests that more records are waiting, so the next one follows without a
        // status query or a pause.
        if (got < want) {
            if (!Check(m_board.TimeOver(over), "Run status")) break;
            if (!over) hwtest::PauseAfterShortRead();
        }
    }
    if (!readFailed && total < kReadRequest) setWindowTitle(QStringLiteral("Oops, no data!"));
    // Runs on whatever arrived, also after a failed read or status query.
    AnalyseDeadTime(m_analysis, m_buffer.data(), static_cast<std::size_t>(total), resolutionPs,
                    static_cast<unsigned>(inputs));
    m_spacing[0] = m_analysis.smallestNs[0];
    m_spacing[1] = m_analysis.smallestNs[1];
    ShowSpacings();
    // Stops the board on every way out of the loop; m_running is cleared only afterwards, so the
    // tick cannot come between.
    Check(m_board.Stop(), "Stop");
    m_running = false;
}

} // namespace vdui
