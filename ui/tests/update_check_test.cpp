// The update check against a local https server: a test authority and server
// certificates made at set-up, trusted by this test program only.
#include "CUpdateCheckDlg.h"
#include "UpdateReply.h"
#include "scripted_services.h"
#include "test_authority.h"
#include "ui_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <sys/resource.h>

using namespace vdui;

namespace
{

// A test key pair; Sign() signs the archive's SHA-256.
using TestKey = TestSigningKey;

// The certificate the server presents. WrongName comes from the test authority but names another
// host; Untrusted names the right address but is self-signed. Each bad one thus fails for a single
// reason.
enum class Cert { Good, Untrusted, WrongName };

// Authority and certificates, made once with the openssl tool.
struct Pki : TestAuthority {
    Pki()
    {
        // The chain stops at the first failing step and leaves ok false, which the tests assert
        // before they use a certificate. The self-signed pair is made with req -x509 instead of
        // Leaf, so the authority has no part in it.
        ok = ok && Leaf("good", "IP:127.0.0.1") && Leaf("wrong", "DNS:wrong.example") &&
             Run(QStringList{"req", "-x509"} + EcKey() +
                 QStringList{"-keyout", "self.key", "-out", "self.crt", "-days", "2", "-subj", "/CN=127.0.0.1",
                             "-addext", "subjectAltName=IP:127.0.0.1"});
    }
};

// One scripted answer. The length told by a HEAD is separate from the body, so a case can announce
// a size that the later GET does not deliver.
struct Route {
    int status = 200;
    QByteArray body{};
    qint64 headLength = -1; // Content-Length of a HEAD; -1: the body's, -2: none
    qint64 sendBytes = -1;  // only so many bytes of the body, then wait for Release()
    QByteArray location{};
};

// One https server on 127.0.0.1; each request on its own connection.
class TestServer : public QSslServer
{
  public:
    // Keyed by the path without its query. Routes are looked up when a request arrives, so a test
    // can still change them after the server has started.
    std::map<QByteArray, Route> routes;
    QList<QByteArray> requests; // "METHOD target"

    // Picks the key pair by name and starts listening. A failure to listen is not reported here;
    // the test checks isListening().
    TestServer(const Pki& pki, Cert cert)
    {
        const char* name = cert == Cert::Good ? "good" : cert == Cert::WrongName ? "wrong" : "self";
        QFile c(pki.Path(name) + ".crt"), k(pki.Path(name) + ".key");
        c.open(QIODevice::ReadOnly);
        k.open(QIODevice::ReadOnly);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(c.readAll()));
        conf.setPrivateKey(QSslKey(k.readAll(), QSsl::Ec));
        // The server asks its client for no certificate. How the client checks the server is not
        // affected by this.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        setSslConfiguration(conf);
        // Port 0 lets the system choose a free port, which Base() reads back for the URLs.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so they are taken until
            // nextPendingConnection() returns null.
            while (auto* s = qobject_cast<QSslSocket*>(nextPendingConnection())) {
                // The buffer belongs to one connection and is kept alive by the lambda that
                // captures it.
                auto buf = std::make_shared<QByteArray>();
                connect(s, &QSslSocket::readyRead, s, [this, s, buf] {
                    buf->append(s->readAll());
                    // A request may arrive in pieces. GET and HEAD carry no body, so the blank
                    // line marks the end and is the moment to answer.
                    if (buf->contains("\r\n\r\n")) Answer(s, *buf);
                });
                connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString Base() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }
    // Sends the rest of each held body and closes its connection, which lets a download stopped by
    // sendBytes run to its end.
    void Release()
    {
        // The pointer is null when the client has hung up and the socket was deleted in the
        // meantime, as after an aborted download.
        for (auto& [s, rest] : m_held)
            if (s) {
                s->write(rest);
                s->disconnectFromHost();
            }
        m_held.clear();
    }

  private:
    void Answer(QSslSocket* s, const QByteArray& request)
    {
        // For "GET /v.zip HTTP/1.1" the parts are the method GET and the target /v.zip. value()
        // gives an empty array for a missing part instead of reading past the list.
        const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray method = first.value(0), target = first.value(1);
        requests.push_back(method + ' ' + target);
        // The query is cut off for the lookup, so /swurq.php?pn=VD470 finds the route /swurq.php.
        // The requests list keeps the full target.
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        const auto it = routes.find(path);
        // An unknown path is answered with 404; erasing a route is therefore enough to make a file
        // missing.
        const Route r = it == routes.end() ? Route{.status = 404, .body = "not found"} : it->second;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nConnection: close\r\n";
        if (!r.location.isEmpty()) head += "Location: " + r.location + "\r\n";
        const bool isHead = method == "HEAD";
        // With a body of 4000 bytes and headLength 99, a HEAD announces 99 while a GET still
        // announces 4000. With -2 the length stays negative and the header line is left out.
        const qint64 length = isHead && r.headLength != -1 ? r.headLength : r.body.size();
        if (length >= 0) head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        head += "\r\n";
        s->write(head);
        if (isHead) return s->disconnectFromHost();
        // With sendBytes 1000 and a body of 4000, the client gets 1000 bytes and the other 3000
        // wait in m_held. The connection stays open and the announced length is 4000, so the
        // client has to go on waiting.
        if (r.sendBytes >= 0) {
            s->write(r.body.left(r.sendBytes));
            m_held.push_back({s, r.body.mid(r.sendBytes)});
            return;
        }
        s->write(r.body);
        s->disconnectFromHost();
    }
    // QPointer, because a socket deletes itself after its disconnect while its entry may still be
    // in this list.
    std::vector<std::pair<QPointer<QSslSocket>, QByteArray>> m_held;
};

// Content of the destination file before a download. A case that saves nothing must find these
// bytes unchanged.
const char kOld[] = "an older archive";

struct Case {
    const char* name;
    Cert cert = Cert::Good;
    std::function<void(TestServer&, const QString& base)> setup{}; // changes of the good offer
    const char* result = "New software version 3.2.0.0 is avaliable!";
    const char* notes = "Fixed things.";
    bool download = false;
    const char* status = nullptr; // after the download, or after the query without one
    std::function<void(CUpdateCheckDlg&, TestServer&, const QString& dest)> during{}; // while the body is held
    bool saved = false;
    bool noKey = false;
    bool refusedPort = false;
    bool writeLimit = false;
    // Longer than the 20 s for which the test waits, so a stall cannot be what ends a case unless
    // the row sets a shorter time.
    int stallMs = 60000;
};

// Builds the service's reply of three lines: version, notes URL and archive URL. A value starting
// with a slash is put on the server's own base; a full URL is taken as it is, which is how a case
// offers a plain http address.
QByteArray Offer(const QString& base, const char* version = "3.2.0.0", const QString& notes = "/notes.txt",
                 const QString& zip = "/v.zip")
{
    const QString n = notes.startsWith('/') ? base + notes : notes;
    const QString z = zip.startsWith('/') ? base + zip : zip;
    return ScrambleUpdateReply(QByteArray(version) + "\n" + n.toUtf8() + "\n" + z.toUtf8() + "\n");
}

// Starts with the two letters the download is checked for, then fills up with a fixed pattern, so
// equal sizes give equal bytes. The default of 4000 lies above the 1000 bytes used for holding the
// body and for the write limit.
QByteArray Archive(qsizetype n = 4000)
{
    QByteArray a = "PK";
    for (qsizetype i = 2; i < n; ++i) a.append(static_cast<char>(i * 7));
    return a;
}

class UpdateCheckTest : public ::testing::TestWithParam<Case>
{
  protected:
    static void SetUpTestSuite()
    {
        // Made once for the suite, because each certificate takes runs of the openssl tool.
        pki = new Pki;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(pki->Path("ca.crt"));
        // The default configuration holds for the whole process and is taken over by connections
        // made later, so the authority must be added before a dialog sends its query.
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    static void TearDownTestSuite() { delete pki; }
    static Pki* pki;
};
Pki* UpdateCheckTest::pki = nullptr;

// Runs one row: serve a good offer, let the row spoil it, wait for the query, then download if the
// row expects a result of that. The checks cover the dialog's texts as well as the bytes left on
// disk.
TEST_P(UpdateCheckTest, ServerBehaviourGivesResult)
{
    const Case& c = GetParam();
    ASSERT_TRUE(pki->ok);
    TestKey key;
    // Declared before the dialog and so destroyed after it.
    ScriptedServices services;
    TestServer server(*pki, c.cert);
    ASSERT_TRUE(server.isListening());
    const QString base = server.Base();
    const QByteArray archive = Archive();
    server.routes["/swurq.php"] = Route{.body = Offer(base)};
    server.routes["/notes.txt"] = Route{.body = "Fixed things."};
    server.routes["/v.zip"] = Route{.body = archive};
    server.routes["/v.zip.sig"] = Route{.body = key.Sign(archive)};
    // Runs after the good routes are in place, so a row can edit a single field of them.
    if (c.setup) c.setup(server, base);

    UpdateSettings settings;
    settings.host = base;
    // The port was just in use by a listener that closes at the end of this block, so a connection
    // to it is refused.
    if (c.refusedPort) {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        settings.host = QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort());
    }
    if (!c.noKey) settings.publicKey = key.Public();
    settings.stallTimeoutMs = c.stallMs;

    QTemporaryDir out;
    const QString dest = out.filePath("v.zip");
    {
        // The block closes the file, which puts the old bytes on disk before the dialog runs.
        QFile old(dest);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(kOld);
    }
    CUpdateCheckDlg dlg("VD470", "A&B C", "3.1.0.3", nullptr, settings);
    // Server and dialog share this thread's event loop. Waiting must keep that loop running, or
    // neither side would get on.
    ASSERT_TRUE(vdtest::WaitFor([&] { return dlg.QueryDone(); }, 20000));
    EXPECT_EQ(dlg.ResultLine()->text(), QString::fromUtf8(c.result));
    // The notes are compared only when they are enabled, so rows with a failed query need not name
    // a text for them.
    if (dlg.Notes()->isEnabled()) {
        EXPECT_EQ(dlg.Notes()->toPlainText(), QString::fromUtf8(c.notes));
    }
    EXPECT_EQ(dlg.DownloadButton()->isEnabled(), c.download);
    // Cases without a download result end with the query.
    if (!c.download || !c.status || QString::fromUtf8(c.status) == "Ready to download...") {
        // Without a status of its own, a row expects the text that fits its download flag:
        // higher_build ends with "Ready to download...", refused_port with "Click Cancel to exit."
        EXPECT_EQ(dlg.StatusLine()->text(),
                  QString::fromUtf8(c.status ? c.status : c.download ? "Ready to download..." : "Click Cancel to exit."));
        return;
    }
    EXPECT_EQ(dlg.StatusLine()->text(), "Ready to download...");
    // The answer for the save dialog has to be queued before OnDownload() asks for the file name.
    services.files.answers.push_back(dest);
    rlimit saved{};
    if (c.writeLimit) {
        // By default this signal ends the process when a file grows past the limit. Ignored, it
        // lets the write fail with an error that the dialog can report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered, so the saved value can be set again later. The archive
        // of 4000 bytes does not fit into 1000.
        small.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    dlg.OnDownload();
    if (c.during) {
        // Progress above zero shows that the first part of the body has arrived. The test for
        // Busy() ends the wait early when the download has already failed.
        ASSERT_TRUE(vdtest::WaitFor([&] { return dlg.Progress()->value() > 0 || !dlg.Busy(); }, 20000));
        c.during(dlg, server, dest);
    }
    ASSERT_TRUE(vdtest::WaitFor([&] { return !dlg.Busy(); }, 20000));
    // The limit holds for the whole process, so it is lifted before anything else writes a file.
    if (c.writeLimit) setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(dlg.StatusLine()->text(), QString::fromUtf8(c.status));
    QFile f(dest);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The destination holds either the complete archive or the old bytes, with no state in
    // between.
    EXPECT_EQ(f.readAll(), c.saved ? archive : QByteArray(kOld));
    // Nothing else is left in the folder.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"v.zip"});
    if (c.saved) {
        ASSERT_EQ(services.messages.shown.size(), 1u);
        EXPECT_TRUE(services.messages.shown[0].request.text.startsWith("Download completed."));
        EXPECT_EQ(dlg.CancelButton()->text(), "Exit");
        EXPECT_EQ(services.files.saveSuggestions, std::vector<QString>{"v.zip"});
    } else {
        EXPECT_TRUE(services.messages.shown.empty());
    }
}

const char kCannot[] = "Sorry, cannot get internet updates.";
const char kFailed[] = "Sorry, download failed.";
const char kNoNotes[] = "No Release Notes available.";
// Expected both for an archive URL without https and for a missing public key: a download that
// could not be checked is not offered at all.
const char kTemplate[] = "New software is not available.";

// This and the next helpers return a setup function for a row. Their arguments are captured by
// value, because the table is built long before a case runs. Here the body is replaced as it
// stands, so it may be malformed.
auto Reply(QByteArray body) { return [body](TestServer& s, const QString&) { s.routes["/swurq.php"].body = body; }; }
auto Version(const char* v)
{
    return [v](TestServer& s, const QString& b) { s.routes["/swurq.php"].body = Offer(b, v); };
}
auto Notes(QByteArray body) { return [body](TestServer& s, const QString&) { s.routes["/notes.txt"].body = body; }; }
// Changes only the length announced by the HEAD; the body keeps its 4000 bytes.
auto HeadLength(qint64 n) { return [n](TestServer& s, const QString&) { s.routes["/v.zip"].headLength = n; }; }
// The body stops after 1000 bytes until the server releases it.
auto Hold() { return [](TestServer& s, const QString&) { s.routes["/v.zip"].sendBytes = 1000; }; }

// The rows follow the course of an update: connection, reply, version, notes, then download.
// Announced lengths of 99 and 1000000001 are refused at the opening, while 3999 and 4001 pass it
// and fail because the body has 4000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateCheckTest,
    ::testing::Values(
        Case{.name = "refused_port", .result = kCannot, .refusedPort = true},
        Case{.name = "untrusted_certificate", .cert = Cert::Untrusted, .result = kCannot},
        Case{.name = "wrong_name_certificate", .cert = Cert::WrongName, .result = kCannot},
        Case{.name = "http_500", .setup = [](TestServer& s, const QString&) { s.routes["/swurq.php"].status = 500; }, .result = kCannot},
        Case{.name = "not_hex", .setup = Reply("zz"), .result = kCannot},
        Case{.name = "odd_length", .setup = Reply("abc"), .result = kCannot},
        Case{.name = "two_lines", .setup = Reply(ScrambleUpdateReply("3.2.0.0\nhttps://a/n.txt\n")), .result = kCannot},
        Case{.name = "bad_version", .setup = Reply(ScrambleUpdateReply("3.2.x.0\nhttps://a/n.txt\nhttps://a/v.zip\n")), .result = kCannot},
        Case{.name = "empty_reply", .setup = Reply(""), .result = kCannot},
        Case{.name = "reply_70_KiB", .setup = Reply(QByteArray(70 * 1024, '0')), .result = kCannot},
        Case{.name = "same_version", .setup = Version("3.1.0.3"), .result = "Newer software is not available."},
        Case{.name = "older_version", .setup = Version("3.0.9.9"), .result = "Newer software is not available."},
        Case{.name = "higher_build", .setup = Version("3.1.0.4"), .result = "New software version 3.1.0.4 is avaliable!",
             .download = true},
        Case{.name = "notes_over_http",
             .setup = [](TestServer& s, const QString& b) { s.routes["/swurq.php"].body = Offer(b, "3.2.0.0", "http://127.0.0.1:1/notes.txt"); },
             .notes = kNoNotes, .download = true},
        Case{.name = "notes_doctype", .setup = Notes("<!DOCTYPE html><p>x"), .notes = kNoNotes, .download = true},
        Case{.name = "notes_70_KiB", .setup = Notes(QByteArray(70 * 1024, 'n')), .notes = kNoNotes, .download = true},
        Case{.name = "notes_rich_text_shown_plain", .setup = Notes("<b>bold</b>"), .notes = "<b>bold</b>", .download = true},
        Case{.name = "download_over_http",
             .setup = [](TestServer& s, const QString& b) { s.routes["/swurq.php"].body = Offer(b, "3.2.0.0", "/notes.txt", "http://127.0.0.1:1/v.zip"); },
             .result = kTemplate},
        Case{.name = "no_public_key", .result = kTemplate, .noKey = true},
        Case{.name = "query_redirect_to_http",
             .setup = [](TestServer& s, const QString& b) {
                 // Host and port stay the same and only the scheme drops to http, so the scheme is
                 // what the dialog has to refuse.
                 s.routes["/swurq.php"] = Route{.status = 302, .location = QString(b).replace("https:", "http:").toLatin1() + "/other"};
             },
             .result = kCannot},
        Case{.name = "length_99", .setup = HeadLength(99), .download = true, .status = "Sorry, error opening URL."},
        Case{.name = "length_over_1e9", .setup = HeadLength(1000000001), .download = true, .status = "Sorry, error opening URL."},
        Case{.name = "length_missing", .setup = HeadLength(-2), .download = true, .status = "Sorry, error opening URL."},
        Case{.name = "signature_missing", .setup = [](TestServer& s, const QString&) { s.routes.erase("/v.zip.sig"); },
             .download = true, .status = "Sorry, download cannot be verified."},
        Case{.name = "signature_short", .setup = [](TestServer& s, const QString&) { s.routes["/v.zip.sig"].body.chop(1); },
             .download = true, .status = "Sorry, download cannot be verified."},
        Case{.name = "signature_bad", .setup = [](TestServer& s, const QString&) { s.routes["/v.zip.sig"].body[5] ^= 1; },
             .download = true, .status = kFailed},
        Case{.name = "not_PK", .setup = [](TestServer& s, const QString&) { s.routes["/v.zip"].body[1] = 'X'; },
             .download = true, .status = kFailed},
        Case{.name = "truncated", .setup = HeadLength(4001), .download = true, .status = kFailed},
        Case{.name = "overlong", .setup = HeadLength(3999), .download = true, .status = kFailed},
        Case{.name = "download_redirect_to_http",
             .setup = [](TestServer& s, const QString& b) {
                 s.routes["/v.zip"].status = 302;
                 s.routes["/v.zip"].location = QString(b).replace("https:", "http:").toLatin1() + "/v.zip";
             },
             .download = true, .status = "Sorry, error opening URL."},
        // The held body never resumes, so a short stall time is enough.
        Case{.name = "stall", .setup = Hold(), .download = true, .status = kFailed,
             .during = [](CUpdateCheckDlg&, TestServer&, const QString&) {}, .stallMs = 300},
        Case{.name = "abort", .setup = Hold(), .download = true, .status = "Download aborted.",
             .during = [](CUpdateCheckDlg& d, TestServer&, const QString&) { d.reject(); }},
        Case{.name = "write_error", .download = true, .status = "Cannot write to destination file. Download aborted.",
             .writeLimit = true},
        Case{.name = "success_replaces_older_file_at_the_end", .setup = Hold(), .download = true,
             .status = "DOWNLOAD COMPLETED.",
             .during =
                 [](CUpdateCheckDlg& d, TestServer& s, const QString& dest) {
                     // Looks at the destination while 3000 bytes are still held back: the old file
                     // must be untouched until the download is complete. Release() then lets it
                     // finish.
                     QFile f(dest);
                     ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                     EXPECT_EQ(f.readAll(), QByteArray(kOld));
                     EXPECT_TRUE(d.Busy());
                     s.Release();
                 },
             .saved = true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(UpdateReply, ParsesTheServicesForm)
{
    const QByteArray text = "3.2.0.1\nhttps://h/n.txt\nhttps://h/v.zip\nignored";
    // The line end after the reply and the fourth line inside it must both be tolerated.
    auto offer = ParseUpdateReply(ScrambleUpdateReply(text) + "\r\n");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->versionText, "3.2.0.1");
    EXPECT_EQ(offer->notesUrl, "https://h/n.txt");
    EXPECT_EQ(offer->downloadUrl, "https://h/v.zip");
    // "%2x" writes a blank for a leading zero.
    QByteArray blanks = ScrambleUpdateReply(text);
    // Steps by two to reach the first digit of each pair, so "05" becomes " 5" while a zero in
    // second place stays.
    for (qsizetype i = 0; i < blanks.size(); i += 2)
        if (blanks[i] == '0') blanks[i] = ' ';
    EXPECT_TRUE(ParseUpdateReply(blanks));
    // A version part of 70000 is refused, and so is a version of three parts in the next line.
    EXPECT_FALSE(ParseUpdateReply(ScrambleUpdateReply("3.2.0.70000\na\nb\n")));
    EXPECT_FALSE(ParseUpdateReply(ScrambleUpdateReply("3.2.0\na\nb\n")));
}

TEST(UpdateReply, UrlsAndNames)
{
    EXPECT_TRUE(IsHttpsUrlWithSuffix("https://h/a/v.ZIP", ".zip"));
    EXPECT_FALSE(IsHttpsUrlWithSuffix("http://h/v.zip", ".zip"));
    EXPECT_FALSE(IsHttpsUrlWithSuffix("https:///v.zip", ".zip"));
    EXPECT_FALSE(IsHttpsUrlWithSuffix("https://h/v.zip?x", ".txt"));
    // The name is taken from the decoded path and loses characters outside the permitted set:
    // v%20a;b$.zip gives vab.zip. An encoded slash still separates folders, a leading dot is
    // dropped, and an empty name becomes update.zip.
    struct {
        const char* url;
        const char* name;
    } names[] = {{"https://h/a/Valdorix-3.2_x.zip", "Valdorix-3.2_x.zip"},
                 {"https://h/a/v%20a;b$.zip", "vab.zip"},
                 {"https://h/..%2F..%2Fetc.zip", "etc.zip"},
                 {"https://h/.hidden.zip", "hidden.zip"},
                 {"https://h/", "update.zip"}};
    for (const auto& n : names) EXPECT_EQ(SafeArchiveName(n.url), n.name) << n.url;
}

// One valid combination, then one change at a time: another key, another digest, a signature cut
// to 63 bytes and a digest one byte short of the 32 of SHA-256.
TEST(UpdateReply, SignatureCheck)
{
    TestKey key, other;
    const QByteArray archive = Archive(500);
    const QByteArray digest = QCryptographicHash::hash(archive, QCryptographicHash::Sha256);
    const QByteArray sig = key.Sign(archive);
    EXPECT_TRUE(VerifyArchiveSignature(digest, sig, key.Public()));
    EXPECT_FALSE(VerifyArchiveSignature(digest, sig, other.Public()));
    EXPECT_FALSE(VerifyArchiveSignature(QCryptographicHash::hash("x", QCryptographicHash::Sha256), sig, key.Public()));
    EXPECT_FALSE(VerifyArchiveSignature(digest, sig.left(63), key.Public()));
    EXPECT_FALSE(VerifyArchiveSignature(digest.left(31), sig, key.Public()));
}

TEST(UpdateQuery, ValuesArePercentEncoded)
{
    ScriptedServices services;
    UpdateSettings s;
    s.host = "https://127.0.0.1:1";
    CUpdateCheckDlg dlg("VD470", "A&B C=", "3.1.0.3", nullptr, s);
    // Left as they are, the & and = in the serial would be read as parts of the query; they must
    // arrive as %26 and %3D, and the blank as %20.
    EXPECT_EQ(dlg.QueryUrl().toString(QUrl::FullyEncoded), "https://127.0.0.1:1/swurq.php?pn=VD470&sn=A%26B%20C%3D&over=3.1.0.3");
    // Lets the query end before the dialog is destroyed. Its result does not matter, as only the
    // URL is tested.
    vdtest::WaitFor([&] { return dlg.QueryDone(); }, 20000);
}

} // namespace
