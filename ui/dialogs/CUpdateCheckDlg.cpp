#include "CUpdateCheckDlg.h"
#include "ArchiveWriter.h"
#include "UpdateReply.h"
#include "services.h"
#include "vdcore/ui_host.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

#ifndef VD_UPDATE_HOST
#define VD_UPDATE_HOST ""
#endif
#ifndef VD_UPDATE_PUBLIC_KEY
#define VD_UPDATE_PUBLIC_KEY ""
#endif

// The raw reply and notes, for a developer looking at the service's answers.
Q_LOGGING_CATEGORY(lcUpdate, "valdorix.update", QtWarningMsg)

namespace vdui
{

namespace
{

constexpr qint64 kMinArchive = 100;
constexpr qint64 kMaxArchive = 1000000000;
constexpr qsizetype kSignatureSize = 64;
const char kNoNotes[] = "No Release Notes available.";
const char kDownloadFailed[] = "Sorry, download failed.";

} // namespace

UpdateSettings UpdateSettings::Built()
{
    UpdateSettings s;
    s.host = QString::fromLatin1(VD_UPDATE_HOST);
    const QByteArray key = QByteArray::fromHex(QByteArray(VD_UPDATE_PUBLIC_KEY));
    if (key.size() == 32) s.publicKey = key;
    return s;
}

CUpdateCheckDlg::CUpdateCheckDlg(const QString& productCode, const QString& serial, const QString& version,
                                 QWidget* parent, UpdateSettings settings)
    : QDialog(parent), m_settings(std::move(settings)), m_version(version), m_nam(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("CUpdateCheckDlg"));
    setWindowTitle(tr("Software Update Check"));
    m_result = new QLabel(tr("New software is not available."), this);
    m_notes = new QPlainTextEdit(this);
    m_notes->setReadOnly(true);
    m_progress = new QProgressBar(this);
    m_status = new QLabel(this);
    m_download = new QPushButton(tr("Download"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_ok = new QPushButton(tr("OK (invisible)"), this);
    m_ok->setVisible(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_download);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_result);
    layout->addWidget(m_notes, 1);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    connect(m_download, &QPushButton::clicked, this, &CUpdateCheckDlg::OnDownload);
    connect(m_cancel, &QPushButton::clicked, this, &CUpdateCheckDlg::reject);
    resize(600, 540);

    // The query's values are percent-encoded by the URL.
    QUrl url(m_settings.host + QStringLiteral("/swurq.php"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("pn"), QString::fromLatin1(QUrl::toPercentEncoding(productCode)));
    q.addQueryItem(QStringLiteral("sn"), QString::fromLatin1(QUrl::toPercentEncoding(serial)));
    q.addQueryItem(QStringLiteral("over"), QString::fromLatin1(QUrl::toPercentEncoding(version)));
    url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
    m_queryUrl = std::make_unique<QUrl>(url);

    m_progress->setVisible(false);
    m_progress->setRange(0, 100);
    m_notes->setEnabled(false);
    m_status->setText(tr("Click Cancel to exit."));
    m_download->setVisible(false);
    m_download->setEnabled(false);
    m_notesText = QString::fromLatin1(kNoNotes);

    setCursor(Qt::WaitCursor);
    if (!IsHttpsUrlWithSuffix(url.toString(QUrl::FullyEncoded), QStringLiteral("/swurq.php"))) {
        // No service configured: nothing can be reached.
        m_result->setText(tr("Sorry, no internet access."));
        QTimer::singleShot(0, this, &CUpdateCheckDlg::EndQuery);
        return;
    }
    Fetch(url, false, kUpdateTextLimit,
          [this](QNetworkReply* r, const QByteArray& body, bool ok) { OnQueryReply(r, body, ok); });
}

CUpdateCheckDlg::~CUpdateCheckDlg()
{
    if (m_body) m_body->abort();
    m_writer.reset(); // drops a file not committed
}

const QUrl& CUpdateCheckDlg::QueryUrl() const { return *m_queryUrl; }

QNetworkReply* CUpdateCheckDlg::Fetch(const QUrl& url, bool head, qsizetype limit, Done done)
{
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Valdorix-Software"));
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The system's authorities, the peer always verified; no handler ignores an error.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    req.setSslConfiguration(ssl);
    if (limit < 0) {
        req.setTransferTimeout(m_settings.stallTimeoutMs);
        return m_nam->get(req);
    }
    QNetworkReply* reply = head ? m_nam->head(req) : m_nam->get(req);
    auto body = std::make_shared<QByteArray>();
    auto over = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, over, limit] {
        body->append(reply->read(limit + 1 - body->size()));
        if (body->size() > limit) {
            *over = true;
            reply->abort();
        }
    });
    QTimer::singleShot(m_settings.replyTimeoutMs, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, this, [reply, body, over, done] {
        if (!*over && reply->bytesAvailable() > 0) body->append(reply->readAll());
        const bool ok = !*over && reply->error() == QNetworkReply::NoError &&
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
                        reply->url().scheme() == QLatin1String("https");
        done(reply, *body, ok);
        reply->deleteLater();
    });
    return reply;
}

void CUpdateCheckDlg::OnQueryReply(QNetworkReply* reply, const QByteArray& body, bool ok)
{
    const auto err = reply->error();
    if (!ok && (err == QNetworkReply::HostNotFoundError || err == QNetworkReply::TemporaryNetworkFailureError ||
                err == QNetworkReply::NetworkSessionFailedError)) {
        m_result->setText(tr("Sorry, no internet access."));
        return EndQuery();
    }
    const auto offer = ok ? ParseUpdateReply(body) : std::nullopt;
    if (!offer) {
        m_result->setText(tr("Sorry, cannot get internet updates."));
        return EndQuery();
    }
    qCDebug(lcUpdate).noquote() << QString::fromLatin1(body);
    const auto mine = ParseFourPartVersion(m_version);
    if (mine && offer->version <= *mine) {
        m_result->setText(tr("Newer software is not available."));
        return EndQuery();
    }
    m_offerText = tr("New software version ") + offer->versionText + tr(" is avaliable!");
    if (IsHttpsUrlWithSuffix(offer->downloadUrl, QStringLiteral(".zip"))) m_downloadUrl = offer->downloadUrl;
    if (IsHttpsUrlWithSuffix(offer->notesUrl, QStringLiteral(".txt"))) {
        Fetch(QUrl(offer->notesUrl), false, kUpdateTextLimit,
              [this](QNetworkReply*, const QByteArray& notes, bool notesOk) { OnNotesReply(notes, notesOk); });
        return;
    }
    ShowOffer();
}

void CUpdateCheckDlg::OnNotesReply(const QByteArray& body, bool ok)
{
    if (ok && !body.isEmpty()) {
        qCDebug(lcUpdate).noquote() << QString::fromUtf8(body);
        if (!body.left(8).toLower().startsWith("<!doctyp")) m_notesText = QString::fromUtf8(body);
    }
    ShowOffer();
}

void CUpdateCheckDlg::ShowOffer()
{
    m_notes->setEnabled(true);
    m_notes->setPlainText(m_notesText);
    // Without a key nothing could be verified, so nothing is offered for download.
    if (!m_downloadUrl.isEmpty() && m_settings.publicKey.size() == 32) {
        m_download->setVisible(true);
        m_download->setEnabled(true);
        m_result->setText(m_offerText);
        m_status->setText(tr("Ready to download..."));
    } else {
        m_downloadUrl.clear();
    }
    EndQuery();
}

void CUpdateCheckDlg::EndQuery()
{
    unsetCursor();
    m_queryDone = true;
    emit queryFinished();
}

void CUpdateCheckDlg::OnDownload()
{
    m_download->setEnabled(false);
    m_busy = true;
    m_abort = false;
    m_failed = false;
    if (!IsHttpsUrlWithSuffix(m_downloadUrl, QStringLiteral(".zip")) || m_settings.publicKey.size() != 32)
        return EndDownload(tr("Sorry, URL error."), false);
    setCursor(Qt::WaitCursor);
    Fetch(QUrl(m_downloadUrl), true, 0, [this](QNetworkReply* r, const QByteArray&, bool ok) { OnHeadReply(r, ok); });
}

void CUpdateCheckDlg::OnHeadReply(QNetworkReply* reply, bool ok)
{
    const QByteArray len = reply->rawHeader("Content-Length").trimmed();
    bool digits = ok && !len.isEmpty() && len.size() <= 10;
    for (char c : len) digits = digits && c >= '0' && c <= '9';
    m_length = digits ? len.toLongLong() : 0;
    if (m_abort) return EndDownload(tr("Download aborted."), true);
    if (m_length < kMinArchive || m_length > kMaxArchive) return EndDownload(tr("Sorry, error opening URL."), false);
    // The signature first: without it the archive is not worth fetching.
    Fetch(QUrl(m_downloadUrl + QStringLiteral(".sig")), false, kSignatureSize,
          [this](QNetworkReply*, const QByteArray& body, bool sigOk) { OnSignatureReply(body, sigOk); });
}

void CUpdateCheckDlg::OnSignatureReply(const QByteArray& body, bool ok)
{
    if (m_abort) return EndDownload(tr("Download aborted."), true);
    if (!ok || body.size() != kSignatureSize) return EndDownload(tr("Sorry, download cannot be verified."), false);
    m_signature = body;
    unsetCursor();
    const QString path = Svc().files->SaveFileName(this, SafeArchiveName(m_downloadUrl),
                                                   tr("Zip Archive Files (*.zip)"));
    if (path.isEmpty()) return EndDownload(m_status->text(), true);
    auto file = std::make_unique<QSaveFile>(path);
    // Unbuffered, so a short write shows at once and not in a flush whose loss goes unnoticed.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return EndDownload(tr("Cannot open destination file!"), true);
    // A writer that caught up lets the reading go on.
    m_writer = std::make_unique<ArchiveWriter>(std::move(file), this, [this] { OnBodyData(); });
    StartBody();
}

void CUpdateCheckDlg::StartBody()
{
    setCursor(Qt::WaitCursor);
    m_status->setText(tr("Downloading..."));
    m_received = 0;
    m_progress->setValue(0);
    m_progress->setVisible(true);
    m_body = Fetch(QUrl(m_downloadUrl), false, -1, {});
    // The socket waits while the file catches up, so memory does not grow with the archive.
    m_body->setReadBufferSize(1 << 20);
    connect(m_body, &QNetworkReply::readyRead, this, &CUpdateCheckDlg::OnBodyData);
    connect(m_body, &QNetworkReply::finished, this, &CUpdateCheckDlg::OnBodyFinished);
}

void CUpdateCheckDlg::OnBodyData()
{
    if (!m_body || m_failed || !m_writer) return;
    // The socket waits while the file catches up, so memory does not grow with the archive.
    if (m_body->isRunning() && m_writer->Full()) return;
    // A quarter megabyte at a time: the event loop runs between the pieces.
    constexpr qint64 kPiece = 256 * 1024;
    const QByteArray chunk =
        m_body->read(std::min({m_body->bytesAvailable(), m_length - m_received + 1, kPiece}));
    if (chunk.isEmpty()) return;
    // A zip archive begins with "PK"; the first chunk may hold only one of the two.
    const bool startsOk = m_received >= 2 || QByteArray("PK").mid(m_received).startsWith(chunk.left(2 - m_received));
    if (!startsOk || m_received + chunk.size() > m_length) {
        m_failed = true;
        m_failText = QString::fromLatin1(kDownloadFailed);
        m_body->abort();
        return;
    }
    m_received += chunk.size();
    if (!m_writer->Write(chunk)) {
        m_failed = true;
        m_failText = tr("Cannot write to destination file. Download aborted.");
        m_body->abort();
        return;
    }
    m_progress->setValue(static_cast<int>(m_received * 100 / m_length));
    if (m_body->bytesAvailable() > 0) QTimer::singleShot(0, this, &CUpdateCheckDlg::OnBodyData);
}

void CUpdateCheckDlg::OnBodyFinished()
{
    if (!m_body) return;
    if (!m_failed && m_body->bytesAvailable() > 0) {
        while (!m_failed && m_body->bytesAvailable() > 0) OnBodyData();
    }
    QNetworkReply* reply = m_body;
    m_body.clear();
    reply->deleteLater();
    const bool transferOk = reply->error() == QNetworkReply::NoError &&
                            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
                            reply->url().scheme() == QLatin1String("https");
    if (!m_abort && !m_failed && (!transferOk || m_received != m_length)) {
        m_failed = true;
        m_failText = QString::fromLatin1(kDownloadFailed);
    }
    // The writer's queue empties before the hash is read.
    m_writer->Finish([this](bool ok, const QByteArray& sha256, qint64 size) {
        if (!m_abort && !m_failed && !ok) {
            m_failed = true;
            m_failText = tr("Cannot write to destination file. Download aborted.");
        }
        OnWritten(ok, sha256, size);
    });
}

void CUpdateCheckDlg::OnWritten(bool ok, const QByteArray& sha256, qint64 size)
{
    QString text;
    if (m_abort) {
        text = tr("Download aborted.");
    } else if (m_failed) {
        text = m_failText;
    } else if (!VerifyArchiveSignature(sha256, m_signature, m_settings.publicKey)) {
        text = QString::fromLatin1(kDownloadFailed);
    } else if (!ok || size != m_length) {
        text = tr("Cannot write to destination file. Download aborted.");
    } else {
        // The sync of a large file takes a while: the writer's thread waits for it.
        m_writer->Commit([this](bool committed) { OnCommitted(committed); });
        return;
    }
    // Nothing of a failed download stays; a file already there is untouched.
    m_writer.reset();
    const bool again = m_abort || text != QLatin1String(kDownloadFailed);
    EndDownload(text, again);
}

void CUpdateCheckDlg::OnCommitted(bool ok)
{
    m_writer.reset();
    if (!ok) return EndDownload(tr("Cannot write to destination file. Download aborted."), true);
    m_progress->setValue(100);
    m_status->setText(tr("DOWNLOAD COMPLETED."));
    m_cancel->setText(tr("Exit"));
    MessageRequest r;
    r.owner = this;
    r.caption = windowTitle();
    r.text = tr("Download completed. Note that this download did not install anything! \n") +
             tr("You must unpack the zip archive and install the software as you see fit.\n") +
             tr("Before doing so, please read the release notes!\n");
    r.buttons = vdcore::kMsgOk;
    r.icon = vdcore::kMsgIconInformation;
    Svc().messages->Show(r, {});
    EndDownload(m_status->text(), false);
}

void CUpdateCheckDlg::EndDownload(const QString& status, bool enableDownload)
{
    m_status->setText(status);
    m_download->setEnabled(enableDownload);
    m_busy = false;
    unsetCursor();
    emit downloadFinished();
}

void CUpdateCheckDlg::reject()
{
    if (m_busy) {
        // A running download stops; its partial file is dropped.
        m_abort = true;
        if (m_body) m_body->abort();
        return;
    }
    QDialog::reject();
}

void CUpdateCheckDlg::accept()
{
    if (!m_busy) QDialog::accept();
}

} // namespace vdui
