#pragma once
// The continuous mode's setup: time per block, number of banks, clock source and the data
// file. OK opens the data file and its log file, which the run then writes.
#include "InitOnShow.h"

#include <QDialog>
#include <QString>

#include <cstdio>
#include <memory>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vdui
{

class SpinButtons;

class CContModeSetupDlg : public QDialog
{
    Q_OBJECT
  public:
    static constexpr double kMinTimePerBlock = 0.001; // s
    static constexpr double kMaxTimePerBlock = 1.0;

    explicit CContModeSetupDlg(QWidget* parent = nullptr);
    ~CContModeSetupDlg() override;

    // Filled by the creator before the dialog runs; the dialog keeps the first two in range.
    float m_fTimePerBlock = 0.01f; // s
    int m_nBanks = 1;
    int m_nHistFrom = 0, m_nHistTo = 0; // ns, shown only
    int m_nFirstChannel = 0, m_nLastChannel = 0;
    int m_nClockSource = 0; // 0 internal, 1 external
    QString m_strFolder;
    // The data file the dialog chose.
    QString m_strFileName = QStringLiteral("default.vdc");
    QString m_strFullPath;
    QString m_strFileTitle = QStringLiteral("default");

    // The files OK opened (null before): the data file for bytes, the log file for text.
    // They stay open as long as the dialog lives.
    std::FILE* DataFile() const { return m_data.get(); }
    std::FILE* LogFile() const { return m_log.get(); }
    // The log file beside the data file: its path with the last character made "l".
    static QString LogPath(const QString& dataPath);

    void OnInitDialog();
    void RefreshDisplay();
    void OnDeltaposTimePerBlock(int delta);
    void OnDeltaposBanks(int delta);
    void OnChange();
    void OnClockSource(int source);
    void OnEditChanged();
    void OnOK();
    void accept() override { OnOK(); }

    QLineEdit* Field(const char* objectName) const;
    QLineEdit* TimePerBlockEdit() const { return m_timePerBlock; }
    QLineEdit* BanksEdit() const { return m_banks; }
    SpinButtons* TimePerBlockSpin() const { return m_timeSpin; }
    SpinButtons* BanksSpin() const { return m_banksSpin; }
    QRadioButton* ClockButton(int source) const { return source ? m_external : m_internal; }
    QPushButton* ChangeButton() const { return m_change; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const
        {
            if (f) std::fclose(f);
        }
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

    void ShowPath();
    void WriteEdits();
    // The values of both edits, range-checked with a message and the focus on failure.
    bool ReadEdits();
    bool OpenFiles();

    InitOnShow m_init;
    FilePtr m_data, m_log;
    QString m_strConfirmed;  // a path whose replacement the save dialog already confirmed
    bool m_bFilling = false; // the edits are being filled from the values
    QLineEdit* m_timePerBlock;
    QLineEdit* m_banks;
    QLineEdit* m_path;
    SpinButtons* m_timeSpin;
    SpinButtons* m_banksSpin;
    QRadioButton* m_internal;
    QRadioButton* m_external;
    QPushButton* m_change;
};

} // namespace vdui
