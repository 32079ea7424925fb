#pragma once
// The TTTR real-time correlator: a time-tagged run as the TTTR mode dialog makes it, whose
// blocks also go to the correlator engine; the curves AA, BB and AB refresh every few
// seconds in the correlation plot and can be exported as text.
#include "CCorrelationPlot.h"
#include "CTTTRModeDlg.h"

#include <QString>

#include <cstdint>

class QComboBox;
class QGroupBox;

namespace vdui
{

inline constexpr int kTTTRCorrTemplate = 151;
inline constexpr char kTTTRCorrSection[] = "TTTRCorrelation";

// What the engine writes from its own threads. It lives as long as the process, so a
// computation that finishes after the dialog has gone still writes into valid memory.
struct CorrEngineOutputs {
    double start = 0, span = 0;
    std::uint64_t countA = 0, countB = 0;
    double lag[kCorrMaxPoints] = {};
    double gAA[kCorrMaxPoints] = {}, gAB[kCorrMaxPoints] = {}, gBB[kCorrMaxPoints] = {},
           gBA[kCorrMaxPoints] = {};
    int traceMask = 0, traceTotal = 0;
};
CorrEngineOutputs& EngineOutputs();

// One step of a G limit's spin before the range rules: the step is 1.0 from 1.0 on, else
// 0.1; the limit snaps towards zero onto a multiple of it, then moves by delta steps; a
// result within 2^-23 of 0 is 0.
float StepGLimit(float limit, int delta);

// The export's text, numbers in the C locale whatever the process's locale is.
struct CorrExportHeader {
    QString creatorName, creatorVersion, formatVersion, rawPath, recorded;
    int routeA = 0, routeB = 0;
};
std::string CorrelationExportText(const CorrExportHeader& h, const CorrelationData& d);

class CTTTRCorrDlg : public CTTTRModeDlg
{
    Q_OBJECT
  public:
    explicit CTTTRCorrDlg(QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    int PrepareStart() override;
    void OnStarted() override;
    void OnTick(int ticks) override;
    void OnStopped() override;
    void OnCtlColorHook(QWidget* control, int kind) override;
    void OnModeChanged() override;

    void OnIntegrate();
    void OnOscilloscope();
    void OnReset();
    void OnDeltaposYMin(int delta);
    void OnDeltaposYMax(int delta);
    void OnDeltaposXMin(int delta);
    void OnDeltaposXMax(int delta);
    void OnDeltaposUpdateTime(int delta);
    // False when the export was cancelled or could not be written.
    bool OnSave();
    void OnMaskCheck();
    void OnShowCheck();

    // Refuses with the message when both route masks are empty.
    bool CheckMasks();
    void TakeResults();
    void EnableMaskChecks();

    // For the opener and the tests.
    CCorrelationPlot* Plot() const { return m_plot; }
    bool NotSaved() const { return m_bNotSaved; }
    int OscInt() const { return m_nOscInt; }
    int RouteA() const { return m_nRtMask1; }
    int RouteB() const { return m_nRtMask2; }
    float UpdateTime() const { return m_fUpdateTime; }
    double Divisor() const { return m_dDivisor; }
    double Resolution() const { return m_dResolution; }
    int PointsPerCascade() const;
    int LastRefreshTick() const { return m_nLastUpdateTick; }
    // The route box of column 0 A, 1 B and row 0 sync, 1 channel 1, 2 channel 2.
    QCheckBox* RouteBox(int column, int row) const { return m_route[column][row]; }
    QCheckBox* ShowBox(int curve) const { return m_show[curve]; }
    QComboBox* PointsCombo() const { return m_points; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* ResetButton() const { return m_reset; }
    QRadioButton* IntButton() const { return m_int; }
    QRadioButton* OscButton() const { return m_osc; }
    SpinButtons* Spin(int which) const { return m_spins[which]; } // YMin, YMax, XMin, XMax, UpdateTime
    QLineEdit* Edit(int which) const { return m_edits[which]; }   // the same order
    QLineEdit* OverrunsField() const { return m_overruns; }
    QGroupBox* RouteGroup() const { return m_routeGroup; }

  protected:
    bool DoDataExchange() override;

  private:
    void BuildCorrelator();
    void ShowValues();
    int SetUpEngine(int format, int points);
    void ShowOverruns(int overruns);

    CCorrelationPlot* m_plot = nullptr;
    bool m_bNotSaved = false;
    int m_nOscInt = 1;
    int m_nRtMask1 = 2, m_nRtMask2 = 2;
    float m_fUpdateTime = 1;
    int m_nLastUpdateTick = 0;
    double m_dDivisor = 1;
    double m_dResolution = 2.5e-8;

    QComboBox* m_points = nullptr;
    SpinButtons* m_spins[5] = {};
    QLineEdit* m_edits[5] = {};
    QCheckBox* m_route[2][3] = {};
    QCheckBox* m_show[3] = {};
    QRadioButton* m_int = nullptr;
    QRadioButton* m_osc = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_save = nullptr;
    QGroupBox* m_routeGroup = nullptr;
    QLineEdit* m_overruns = nullptr;
};

} // namespace vdui
