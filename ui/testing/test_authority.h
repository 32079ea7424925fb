#pragma once
// A certificate authority of a test program's own, made with the openssl tool in a
// temporary folder, and server certificates it signs; an Ed25519 key that signs an
// archive's SHA-256 as the update service does. For test programs only.
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <openssl/evp.h>

namespace vdui
{

struct TestAuthority {
    QTemporaryDir dir;
    bool ok = false;
    bool Run(const QStringList& args)
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    static QStringList EcKey() { return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"}; }
    // name.key and name.crt, signed by the authority, for the subject alternative name san.
    bool Leaf(const QString& name, const QString& san)
    {
        QFile ext(dir.filePath(name + ".ext"));
        if (!ext.open(QIODevice::WriteOnly)) return false;
        ext.write(("subjectAltName=" + san + "\n").toLatin1());
        ext.close();
        return Run(QStringList{"req"} + EcKey() +
                   QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}) &&
               Run({"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", name + ".crt", "-days", "2", "-extfile", name + ".ext"});
    }
    // ca.key and ca.crt.
    TestAuthority()
    {
        ok = Run(QStringList{"req", "-x509"} + EcKey() +
                 QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                             "/CN=Update Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign"});
    }
    QString Path(const char* f) const { return dir.filePath(QString::fromLatin1(f)); }
    QByteArray Read(const char* f) const
    {
        QFile file(Path(f));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

struct TestSigningKey {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    TestSigningKey() = default;
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;
    ~TestSigningKey() { EVP_PKEY_free(key); }
    QByteArray Public() const
    {
        QByteArray out(32, '\0');
        size_t n = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &n);
        return out;
    }
    // The signature over a SHA-256 digest.
    QByteArray SignDigest(const QByteArray& digest) const
    {
        QByteArray sig(64, '\0');
        size_t n = 64;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(digest.constData()),
                       static_cast<size_t>(digest.size()));
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    // The signature of an archive: over its SHA-256.
    QByteArray Sign(const QByteArray& archive) const
    {
        return SignDigest(QCryptographicHash::hash(archive, QCryptographicHash::Sha256));
    }
};

} // namespace vdui
