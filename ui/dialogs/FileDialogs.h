#pragma once
// The three small modal dialogs of the file commands: title and comment,
// record range of a T3 file, and the overwrite question before saving.
#include "InitOnShow.h"

#include <QDialog>
#include <QString>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vdui
{

class SpinButtons;

// The comment field of a file holds 255 bytes of text in the core's encoding (UTF-8).
constexpr int kCommentMaxBytes = 255;
constexpr int kCommentMaxLines = 4;

// The longest start of text that fits the comment field, cut only between characters.
QString FitComment(const QString& text);
int CommentBytes(const QString& text);

class CFileCommentDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit CFileCommentDlg(QWidget* parent);

    int m_nLength = 0;
    int m_bChanged = 0;
    QString m_strComment;

    QPlainTextEdit* Edit() const { return m_edit; }

    void done(int r) override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnTextChanged();
    void ReadControl();

    QPlainTextEdit* m_edit;
    QString m_lastGood;
    int m_lastCursor = 0;
    bool m_reverting = false;
};

class CLoadTTTRDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit CLoadTTTRDlg(QWidget* parent);

    std::uint32_t m_nRecords = 0;
    std::uint32_t m_nFrom = 0;
    std::uint32_t m_nTo = 0;

    // save: controls to members with validation (message and focus on failure);
    // otherwise members to controls.
    bool UpdateData(bool save);
    void OnDeltaposFrom(int delta);
    void OnDeltaposTo(int delta);

    QLineEdit* FromEdit() const { return m_from; }
    QLineEdit* ToEdit() const { return m_to; }
    QLabel* RecordsLabel() const { return m_records; }
    SpinButtons* FromSpin() const { return m_fromSpin; }
    SpinButtons* ToSpin() const { return m_toSpin; }

    void done(int r) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();
    // Reads the controls without complaint; false when one holds no number.
    bool ReadControls();

    QLineEdit* m_from;
    QLineEdit* m_to;
    QLabel* m_records;
    SpinButtons* m_fromSpin;
    SpinButtons* m_toSpin;
    InitOnShow m_init;
};

class COverwriteDlg : public QDialog
{
    Q_OBJECT
  public:
    COverwriteDlg(QWidget* parent, const QString& message, const QString& question, bool showDiscard);

    QString m_strMessage;
    QString m_strQuestion;
    int m_bShowDiscard = 0;

    QPushButton* Button(int id) const;
    // Escape answers as Cancel does.
    void reject() override { done(2); }

  private:
    QPushButton* m_saveAs;
    QPushButton* m_overwrite;
    QPushButton* m_discard;
    QPushButton* m_cancel;
};

} // namespace vdui
