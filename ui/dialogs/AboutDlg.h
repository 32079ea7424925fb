#pragma once
// The About box and the support information dialog of the Help menu.
#include <QDialog>

#include <string>

class QLabel;
class QTextEdit;

namespace vdui
{

// What the About box and the support dialog show and do; the application provides it.
class AboutSource
{
  public:
    virtual ~AboutSource() = default;
    virtual const std::string& VersionText() const = 0;
    virtual const std::string& HardwareText() const = 0;
    virtual bool CanCheckForUpdates() const = 0;
    virtual void OnRequestSupport() = 0;
    virtual void OnCheckForUpdates() = 0;
    virtual void OnVisitWebsite(QWidget* owner) = 0;
    virtual void OnVisitUserForum(QWidget* owner) = 0;
    virtual void OnOpenSupportPage(QWidget* owner) = 0;
};

class CAboutDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit CAboutDlg(AboutSource* app, QWidget* parent = nullptr);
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
    CSupportInfoDlg(AboutSource* app, const QString& text, QWidget* parent = nullptr);
    QTextEdit* Text() const { return m_text; }

  private:
    QTextEdit* m_text;
};

} // namespace vdui
