#include "CMarkerTestDlg.h"

#include "HardwareTestUi.h"
#include "object_names.h"
#include "services.h"
#include "vdcore/board_test.h"
#include "vdcore/ui_host.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>

namespace vdui
{

CMarkerTestDlg::CMarkerTestDlg(vdcore::BoardTest& board, QWidget* parent)
    : QDialog(parent), m_board(board), m_buffer(kReadRequest)
{
    setObjectName(QString::fromLatin1(names::kMarkerTest));
    setWindowTitle(QStringLiteral("Markertest    (t = 1sec)"));
    auto* grid = new QGridLayout(this);
    for (int i = 0; i < 4; ++i)
        m_field[i] = hwtest::AddField(grid, i, QStringLiteral("Marker %1").arg(i + 1));
    m_start = new QPushButton(QStringLiteral("start"));
    grid->addWidget(m_start, 2, 0);
    connect(m_start, &QPushButton::clicked, this, &CMarkerTestDlg::OnStart);
}

bool CMarkerTestDlg::OnInitDialog()
{
    vdcore::WaitCursor wait;
    m_failure.Reset();
    return Check(m_board.InitTestMode(), "Initialisation") && Check(m_board.SetSyncDivider(1), "Sync divider");
}

void CMarkerTestDlg::OnStart()
{
    vdcore::WaitCursor wait;
    m_failure.Reset();
    m_counts = MarkerCounts{};
    m_reads = 0;
    for (QLineEdit* f : m_field)
        f->clear();
    int inputs = 0;
    if (!Check(m_board.InputChannels(inputs), "Input channels") ||
        !Check(m_board.SetMarkerEnable(true, true, true, true), "Marker enable") ||
        !Check(m_board.Start(kRunMs), "Start"))
        return;
    // Ends when the run is over and drained, or at the run's time and a slack on this side
    // even while records keep coming.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs + kSlackMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int flags = 0;
        if (!Check(m_board.Flags(flags), "Flags")) break;
        if (flags & vdcore::kBoardTestFifoFull) {
            setWindowTitle(QStringLiteral("FiFoOverrun!"));
            break;
        }
        int got = 0;
        const int rc = m_board.ReadRecords(m_buffer.data(), kReadRequest, got);
        ++m_reads;
        if (rc != 0) {
            setWindowTitle(QStringLiteral("Error in TTReadData!"));
            Check(rc, "Reading the records");
            break;
        }
        if (got > 0) {
            CountMarkers(m_counts, m_buffer.data(), static_cast<std::size_t>(got), static_cast<unsigned>(inputs));
            continue;
        }
        bool over = false;
        if (!Check(m_board.TimeOver(over), "Run status") || over) break;
        hwtest::PauseAfterShortRead();
    }
    Check(m_board.Stop(), "Stop");
    for (int i = 0; i < 4; ++i)
        m_field[i]->setText(QString::number(m_counts.count[i]));
}

} // namespace vdui
