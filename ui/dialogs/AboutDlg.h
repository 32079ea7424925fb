#pragma once
// The About box and the support information dialog of the Help menu.
#include <QDialog>

class QLabel;
class QTextEdit;

namespace vdui
{

class CValdorixApp;

class CAboutDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit CAboutDlg(CValdorixApp* app, QWidget* parent = nullptr);
    QLabel* VersionLabel() const { return m_version; }
    QLabel* HardwareLabel() const { return m_hardware; }

  private:
    QLabel* m_version;
    QLabel* m_hardware;
};

class CSupportInfoDlg : public QDialog
{
    Q_OBJECT
  public:
    CSupportInfoDlg(CValdorixApp* app, const QString& text, QWidget* parent = nullptr);
    QTextEdit* Text() const { return m_text; }

  private:
    QTextEdit* m_text;
};

} // namespace vdui
