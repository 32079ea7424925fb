#pragma once
// The time-tagged measurement dialog: T2 or T3, acquisition time, output file; START,
// the run's rates and record count on a 500 ms tick, STOP and CANCEL/EXIT. It drives the
// run only through the time-tagged session and reads the board only through the device
// status. The correlator dialog derives from it and plugs into its six hooks.
#include "CPosDialog.h"
#include "FieldTexts.h"
#include "services.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CHistogram;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vdcore
{
class DeviceStatus;
class TTTRSession;
} // namespace vdcore

namespace vdui
{

class SpinButtons;

inline constexpr int kTTTRModeTemplate = 150;
inline constexpr int kTTTRTimer = 3;
inline constexpr unsigned kTTTRWarningsHelp = 124679;

// The next numbered title ("data" -> "data_000", "run_012" -> "run_013"); false past 999.
bool NextNumberedTitle(QString& title);
// How long START and closing wait for the run's threads before saying
// "T3R Thread Exit Timeout" (20 s; tests shorten it). Returns the previous value.
int SetThreadExitWarnMs(int ms);

class CTTTRModeDlg : public CPosDialog
{
    Q_OBJECT
  public:
    // The TTTR mode dialog of the open board (section: its serial followed by "\TTTRMode").
    explicit CTTTRModeDlg(QWidget* parent);
    // A dialog that builds on this one with its own section and template.
    CTTTRModeDlg(const QString& section, int templateId, QWidget* parent);
    ~CTTTRModeDlg() override;

    // Set by the opener before the dialog runs.
    CHistogram* m_pHistogram = nullptr;
    vdcore::TTTRSession* m_pRun = nullptr;
    vdcore::DeviceStatus* m_pDevice = nullptr;
    float m_fAcqTime = 1;   // s, 1..360000
    int m_nMode = 2;        // 2 T2, 3 T3
    QString m_strFolder;    // the last TTTR folder
    std::function<void(unsigned)> m_onHelp; // the help topic of a context

    bool OnInitDialog() override;

    // The six hooks, in this order.
    virtual int PrepareStart();
    virtual void OnStarted() {}
    virtual void OnTick(int /*ticks*/) {}
    virtual void OnStopped() {}
    virtual void OnCtlColorHook(QWidget* /*control*/, int /*kind*/) {}
    virtual void OnModeChanged() {}

    // Message handlers.
    void OnStart();
    void OnStop();
    void OnBrowse();
    void OnDeltaposAcqTime(int delta);
    void OnT2Mode();
    void OnT3Mode();
    void OnWarningsClick();
    void OnTimer(int id);
    // "Apply" and CANCEL; the correlator adds its own steps.
    virtual void OnOK();
    virtual void OnCancel();

    // Read-only views for the opener and the tests.
    const QString& FullPath() const { return m_strFullPath; }
    const QString& Title() const { return m_strTitle; }
    bool FileExistsFlag() const { return m_bFileExists; }
    bool RunActive() const { return m_bRunActive; }
    double IdleSyncRate() const { return m_dIdleSyncRate; }
    const QString& WarningsText() const { return m_strWarnings; }
    QString StatusText() const;
    QString FieldText(const char* objectName) const;
    void SetTitle(const QString& title) { m_strTitle = title; }
    QLineEdit* AcqTimeEdit() const { return m_acqTime; }
    QCheckBox* WarnOverwriteBox() const { return m_warnOverwrite; }
    QCheckBox* AppendNumbersBox() const { return m_appendNumbers; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* StopButton() const { return m_stop; }
    QPushButton* CancelButton() const { return m_cancel; }
    QRadioButton* ModeButton(int mode) const { return mode == 3 ? m_t3 : m_t2; }
    QLabel* WarningsIcon() const { return m_w; }

  protected:
    // An empty step of the initialisation for derived dialogs.
    virtual void InitExtraControls() {}
    void UpdateFileName(bool reset);
    static bool FileExists(const QString& path);
    void StopRun();
    int UpdateWarnings();
    virtual bool DoDataExchange();
    // Waiting for the run's threads or closing: CANCEL does nothing now.
    bool Busy() const { return m_bWaiting || m_bClosing; }
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool m_bOnTheFly = false; // correlation on the fly, as PrepareStart decides
    void reject() override;

  private:
    void Build();
    void InitMode();
    void SetStatus(const QString& text);
    void EnableSettings(bool on);
    void PaintFileField();
    // The file name with this extension (the name field's own step resets it to "vtu").
    void UseExtension(QString ext);
    void ModeClicked(QRadioButton* button, int mode);
    void IdleTick();
    void RunTick();
    // Waits for the run's threads with the GUI live; false only when re-entered.
    void WaitForRunEnd();
    void DisableStart(const QString& why);

    QWidget* m_pParent = nullptr;
    QElapsedTimer m_startTime;
    int m_nAcqTime = 0;
    double m_dIdleSyncRate = 0;
    QString m_strTitle = QStringLiteral("default");
    QString m_strExt = QStringLiteral("vtu");
    QString m_strFullPath;
    QString m_strFilter;
    bool m_bFileExists = false;
    int m_nTicks = 0;
    int m_nIdleTicks = 0;
    QString m_strWarnings;
    int m_nWarnOverwrite = 1;
    int m_nAppendNumbers = 0;

    bool m_bRunActive = false;  // started and not yet stopped by StopRun
    bool m_bRunStarted = false; // the threads were started in this START
    bool m_bWaiting = false;    // waiting for the run's threads
    bool m_bStartBlocked = false;
    bool m_bClosing = false;
    bool m_bOpen = false; // initialised and not yet closed

    std::unique_ptr<TimerService> m_timers;
    QRadioButton* m_t2 = nullptr;
    QRadioButton* m_t3 = nullptr;
    QLineEdit* m_acqTime = nullptr;
    SpinButtons* m_spin = nullptr;
    QCheckBox* m_warnOverwrite = nullptr;
    QCheckBox* m_appendNumbers = nullptr;
    QLineEdit* m_file = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_apply = nullptr;
    QLabel* m_inputRates = nullptr;
    QLineEdit* m_syncRate = nullptr;
    QLineEdit* m_elapsed = nullptr;
    QLineEdit* m_records = nullptr;
    QLineEdit* m_status = nullptr;
    QLabel* m_w = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace vdui
