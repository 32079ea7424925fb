#pragma once
// The Software Update Check dialog: asks the update service over https whether a
// newer version exists, shows its release notes as plain text and downloads the
// offered archive, keeping it only when its length and signature check out.
// The archive is never opened, unpacked or run.
#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QUrl;

namespace vdui
{

class ArchiveWriter;

struct UpdateSettings {
    QString host;         // "https://host[:port]", the update service
    QByteArray publicKey; // Ed25519, 32 bytes; empty: no download is offered
    int replyTimeoutMs = 30000; // reply, notes, size and signature, each
    int stallTimeoutMs = 60000; // download without data
    // The build's settings (VD_UPDATE_HOST, VD_UPDATE_PUBLIC_KEY).
    static UpdateSettings Built();
};

class CUpdateCheckDlg : public QDialog
{
    Q_OBJECT
  public:
    // Starts the query at once; its result arrives while the dialog shows.
    CUpdateCheckDlg(const QString& productCode, const QString& serial, const QString& version,
                    QWidget* parent = nullptr, UpdateSettings settings = UpdateSettings::Built());
    ~CUpdateCheckDlg() override;

    QLabel* ResultLine() const { return m_result; }
    QLabel* StatusLine() const { return m_status; }
    QPlainTextEdit* Notes() const { return m_notes; }
    QProgressBar* Progress() const { return m_progress; }
    QPushButton* DownloadButton() const { return m_download; }
    QPushButton* CancelButton() const { return m_cancel; }
    const QUrl& QueryUrl() const;
    bool Busy() const { return m_busy; }
    bool QueryDone() const { return m_queryDone; }

    void OnDownload();
    void reject() override; // Cancel
    void accept() override; // OK

  signals:
    void queryFinished();
    void downloadFinished();

  private:
    using Done = std::function<void(QNetworkReply* reply, const QByteArray& body, bool ok)>;
    QNetworkReply* Fetch(const QUrl& url, bool head, qsizetype limit, Done done);
    void OnQueryReply(QNetworkReply* reply, const QByteArray& body, bool ok);
    void OnNotesReply(const QByteArray& body, bool ok);
    void ShowOffer();
    void OnHeadReply(QNetworkReply* reply, bool ok);
    void OnSignatureReply(const QByteArray& body, bool ok);
    void StartBody();
    void OnBodyData();
    void OnBodyFinished();
    void OnWritten(bool ok, const QByteArray& sha256, qint64 size);
    void OnCommitted(bool ok);
    void EndDownload(const QString& status, bool enableDownload);
    void EndQuery();

    UpdateSettings m_settings;
    QString m_version;
    std::unique_ptr<QUrl> m_queryUrl;
    QString m_downloadUrl, m_offerText, m_notesText;
    bool m_busy = false, m_abort = false, m_queryDone = false;

    QNetworkAccessManager* m_nam;
    QLabel* m_result;
    QPlainTextEdit* m_notes;
    QProgressBar* m_progress;
    QLabel* m_status;
    QPushButton* m_download;
    QPushButton* m_cancel;
    QPushButton* m_ok;

    // The download in progress.
    QPointer<QNetworkReply> m_body;
    // The file is written, hashed and committed on a thread of its own.
    std::unique_ptr<ArchiveWriter> m_writer;
    QByteArray m_signature;
    qint64 m_length = 0, m_received = 0;
    bool m_failed = false;
    QString m_failText;
};

} // namespace vdui
