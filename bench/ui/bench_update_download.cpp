// The update check's download on the user-interface thread: the longest gap between the
// ticks of a 1 ms probe timer while the dialog streams a signed archive of 64 and of
// 256 MiB from a local https server (on a thread of its own) into its file, beside the
// same probe with the program idle; and how much the process's resident memory grew
// during each download, which must not follow the archive's size.
#include "CUpdateCheckDlg.h"
#include "UpdateReply.h"
#include "probe_gap.h"
#include "scripted_services.h"
#include "test_authority.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

constexpr qint64 kMiB = 1 << 20;
constexpr double kFrameMs = 1000.0 / 60.0;

// Resident memory of this process, in bytes.
qint64 ResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> v = f.readAll().split(' ');
    return v.size() > 1 ? v[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// A test authority and a server certificate for 127.0.0.1.
struct Pki : vdui::TestAuthority {
    Pki() { ok = ok && Leaf(QStringLiteral("leaf"), QStringLiteral("IP:127.0.0.1")); }
};

// The archive, made chunk by chunk so that neither side ever holds it whole: "PK" and
// then a pseudo-random megabyte, each chunk marked with its number.
QByteArray ArchiveChunk(qint64 index)
{
    static const QByteArray base = [] {
        QByteArray b(kMiB, '\0');
        std::uint32_t x = 0x12345678;
        for (char& c : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return b;
    }();
    QByteArray c = base;
    std::memcpy(c.data() + 2, &index, sizeof index);
    if (index == 0) c[0] = 'P', c[1] = 'K';
    return c;
}

QByteArray SignArchive(const vdui::TestSigningKey& key, qint64 chunks)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (qint64 i = 0; i < chunks; ++i)
        h.addData(ArchiveChunk(i));
    return key.SignDigest(h.result());
}

// The update service on 127.0.0.1 in a thread of its own: the offer, the notes, the
// archive's length, its signature and the archive itself, written a chunk at a time as
// the connection takes it.
class ServerThread : public QThread
{
  public:
    ServerThread(const Pki& pki, qint64 chunks, QByteArray signature)
        : m_cert(pki.Read("leaf.crt")), m_key(pki.Read("leaf.key")), m_chunks(chunks),
          m_sig(std::move(signature))
    {
    }
    int Port()
    {
        while (m_port == 0)
            QThread::msleep(1);
        return m_port;
    }

  protected:
    void run() override
    {
        QSslServer server;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(m_cert));
        conf.setPrivateKey(QSslKey(m_key, QSsl::Ec));
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(conf);
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            m_port = -1;
            return;
        }
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
            while (auto* s = qobject_cast<QSslSocket*>(server.nextPendingConnection())) {
                auto buf = std::make_shared<QByteArray>();
                QObject::connect(s, &QSslSocket::readyRead, s, [this, s, buf] {
                    buf->append(s->readAll());
                    if (buf->contains("\r\n\r\n")) Answer(s, *buf);
                });
                QObject::connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        m_port = server.serverPort();
        exec();
    }

  private:
    void Answer(QSslSocket* s, const QByteArray& request)
    {
        const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray method = first.value(0), target = first.value(1);
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        const QByteArray base = "https://127.0.0.1:" + QByteArray::number(int(m_port));
        QByteArray body;
        qint64 length = 0;
        if (path == "/swurq.php")
            body = vdui::ScrambleUpdateReply("3.2.0.0\n" + base + "/notes.txt\n" + base + "/v.zip\n");
        else if (path == "/notes.txt")
            body = "Bench notes.";
        else if (path == "/v.zip.sig")
            body = m_sig;
        length = path == "/v.zip" ? m_chunks * kMiB : body.size();
        s->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(length) +
                 "\r\n\r\n");
        if (method == "HEAD" || path != "/v.zip") {
            s->write(body);
            s->disconnectFromHost();
            return;
        }
        auto next = std::make_shared<qint64>(0);
        auto feed = [this, s, next] {
            while (*next < m_chunks && s->bytesToWrite() + s->encryptedBytesToWrite() < 2 * kMiB)
                s->write(ArchiveChunk((*next)++));
            if (*next == m_chunks && s->bytesToWrite() + s->encryptedBytesToWrite() == 0)
                s->disconnectFromHost();
        };
        QObject::connect(s, &QSslSocket::encryptedBytesWritten, s, feed);
        feed();
    }

    QByteArray m_cert, m_key;
    qint64 m_chunks;
    QByteArray m_sig;
    std::atomic<int> m_port{0};
};

struct ProbeResult {
    double longestGapMs = 0;
    double seconds = 0;
    qint64 rssGrowth = 0;
    bool ok = false;
};

// Runs the event loop with a 1 ms probe timer until done() holds or limitMs passed.
template <class Done> ProbeResult Probe(Done done, int limitMs)
{
    ProbeResult r;
    const qint64 rss0 = ResidentBytes();
    qint64 rssPeak = rss0;
    QElapsedTimer clock;
    clock.start();
    int ticks = 0;
    const qint64 longest = vdbench::LongestProbeGapNs(done, limitMs, [&] {
        if (++ticks % 50 == 0) rssPeak = std::max(rssPeak, ResidentBytes());
    });
    r.ok = done();
    r.longestGapMs = longest / 1e6;
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.rssGrowth = std::max(rssPeak, ResidentBytes()) - rss0;
    return r;
}

Pki* g_pki = nullptr;

void BM_IdleProbeYardstick(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const ProbeResult r = Probe([&] { return t.elapsed() >= 2000; }, 3000);
        state.SetIterationTime(r.longestGapMs / 1000.0);
        state.counters["longest_gap_ms"] = r.longestGapMs;
        state.counters["frame_ms"] = kFrameMs;
    }
}

void BM_DownloadProbe(benchmark::State& state)
{
    const qint64 chunks = state.range(0);
    const vdui::TestSigningKey key;
    ServerThread server(*g_pki, chunks, SignArchive(key, chunks));
    server.start();
    vdui::UpdateSettings settings;
    settings.host = QStringLiteral("https://127.0.0.1:%1").arg(server.Port());
    settings.publicKey = key.Public();
    QTemporaryDir out(QDir::currentPath() + QStringLiteral("/bench-download-XXXXXX"));
    for (auto _ : state) {
        vdui::ScriptedServices services;
        vdui::CUpdateCheckDlg dlg(QStringLiteral("VD470"), QStringLiteral("1000000"),
                                  QStringLiteral("3.1.0.3"), nullptr, settings);
        QElapsedTimer t;
        t.start();
        while (!dlg.QueryDone() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        services.files.answers.push_back(out.filePath(QStringLiteral("v.zip")));
        dlg.OnDownload();
        const ProbeResult r = Probe([&] { return !dlg.Busy(); }, 600000);
        const bool saved = QFile(out.filePath(QStringLiteral("v.zip"))).size() == chunks * kMiB;
        if (!r.ok || !saved) {
            const std::string why = "download failed: " + dlg.StatusLine()->text().toStdString();
            state.SkipWithError(why.c_str());
        }
        state.SetIterationTime(r.longestGapMs / 1000.0);
        state.counters["longest_gap_ms"] = r.longestGapMs;
        state.counters["frame_ms"] = kFrameMs;
        state.counters["MiB"] = double(chunks);
        state.counters["MiB_per_s"] = chunks / r.seconds;
        state.counters["rss_growth_MiB"] = double(r.rssGrowth) / kMiB;
    }
    server.quit();
    server.wait();
}

BENCHMARK(BM_IdleProbeYardstick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DownloadProbe)->Arg(64)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    Pki pki;
    if (!pki.ok) return 1;
    g_pki = &pki;
    // The test authority is trusted by this program only.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(pki.Path("ca.crt"));
    QSslConfiguration::setDefaultConfiguration(conf);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
