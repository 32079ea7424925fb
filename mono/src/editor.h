#pragma once
// Plain-text editor of the configuration file, shown modally from the form.
#include <QDialog>

class QPlainTextEdit;

namespace mono
{

class TEditor : public QDialog
{
    Q_OBJECT
  public:
    explicit TEditor(QWidget* parent = nullptr);
    void LoadFile(const QString& path);
    void Save1Click();
    void Quit1Click() { close(); }
    bool changed() const { return changed_; }
    QPlainTextEdit* memo() const { return memo_; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override { close(); }

  private:
    bool writeFile();
    QPlainTextEdit* memo_;
    QString path_;
    bool changed_ = false;
    bool loading_ = false;
};

} // namespace mono
