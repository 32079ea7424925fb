#pragma once
// A modal text viewer: a read-only text area filling the window, with a caption. No
// command of the program opens it yet.
#include <QDialog>
#include <QString>

class QTextEdit;

namespace vdui
{

class CViewerDlg : public QDialog
{
    Q_OBJECT
  public:
    // width and height: the text area's size in pixels; 0 keeps the window's own size.
    CViewerDlg(int width, int height, const QString& caption, QWidget* parent = nullptr);

    QTextEdit* TextArea() const { return m_text; }
    // The text shown, set before the dialog runs.
    QString m_strText;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();
    QTextEdit* m_text;
    QString m_caption;
    int m_width, m_height;
    bool m_initDone = false;
};

} // namespace vdui
