/*
 * Decodes a scrambled update reply into an offer, and checks the URLs, file name and signature
 * that go with a download. ParseUpdateReply undoes what ScrambleUpdateReply does: both start a
 * fresh Keystream and take one step per byte, so they stay in step from the first byte. The
 * decoded first line then has to pass ParseFourPartVersion, while the two URL lines are handed on
 * unchecked for the caller to test. Malformed input gives an empty optional or false.
 */
#include "UpdateReply.h"

#include <QList>
#include <QUrl>

#include <openssl/evp.h>

#include <memory>

namespace vdui
{

namespace
{

// The stream advanced in step with the bytes, so a long reply costs one step per byte.
class Keystream
{
  public:
    std::uint8_t Next()
    {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 17;
        m_x ^= m_x << 5;
        return static_cast<std::uint8_t>(m_x);
    }

  private:
    // The state must not start at zero: shifts and XORs of zero give zero, and the stream would
    // never change.
    std::uint32_t m_x = 0x56443437u;
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

QByteArray ScrambleUpdateReply(const QByteArray& text)
{
    static const char digits[] = "0123456789abcdef";
    Keystream ks;
    QByteArray out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        // The cast to unsigned keeps bytes above 127 from turning negative, which would spoil the
        // digit index below. A result of 0x4f is written as "4f".
        const auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ ks.Next());
        out.append(digits[b >> 4]);
        out.append(digits[b & 15]);
    }
    return out;
}

std::optional<std::array<std::uint16_t, 4>> ParseFourPartVersion(const QString& text)
{
    const QList<QStringView> parts = QStringView(text).split(u'.');
    if (parts.size() != 4) return std::nullopt;
    std::array<std::uint16_t, 4> v{};
    for (int i = 0; i < 4; ++i) {
        const QStringView p = parts[i];
        // Five digits are enough for 65535 and keep n at 99999 or less, so the sum cannot overflow
        // before the range check. Leading zeros pass within that length: "00012" gives 12.
        if (p.isEmpty() || p.size() > 5) return std::nullopt;
        unsigned n = 0;
        for (QChar c : p) {
            if (c < u'0' || c > u'9') return std::nullopt;
            n = n * 10 + static_cast<unsigned>(c.unicode() - u'0');
        }
        if (n > 65535) return std::nullopt;
        v[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(n);
    }
    return v;
}

std::optional<UpdateOffer> ParseUpdateReply(const QByteArray& reply)
{
    if (reply.isEmpty() || reply.size() > kUpdateTextLimit) return std::nullopt;
    QByteArray hex = reply;
    // A line end after the last number is tolerated.
    while (!hex.isEmpty() && (hex.back() == '\n' || hex.back() == '\r')) hex.chop(1);
    if (hex.isEmpty() || hex.size() % 2 != 0) return std::nullopt;
    Keystream ks;
    QByteArray text;
    int lineEnds = 0;
    // Decoding stops at the third line feed, so later characters are not checked as digits, though
    // they still count towards the even length.
    for (qsizetype i = 0; i < hex.size() && lineEnds < 3; i += 2) {
        // A blank is accepted for the high digit alone: " a" reads as 0x0a, while "a " is refused.
        const int hi = hex[i] == ' ' ? 0 : HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>((hi << 4 | lo) ^ ks.Next());
        if (c == '\0') return std::nullopt;
        text.append(c);
        if (c == '\n') ++lineEnds;
    }
    if (lineEnds < 3) return std::nullopt;
    // The text ends with its third line feed, so the split gives four parts, the last one empty,
    // and indexes 0 to 2 exist.
    const QList<QByteArray> lines = text.split('\n');
    UpdateOffer offer;
    offer.versionText = QString::fromLatin1(lines[0]).trimmed();
    const auto v = ParseFourPartVersion(offer.versionText);
    if (!v) return std::nullopt;
    offer.version = *v;
    offer.notesUrl = QString::fromUtf8(lines[1]).trimmed();
    offer.downloadUrl = QString::fromUtf8(lines[2]).trimmed();
    return offer;
}

bool IsHttpsUrlWithSuffix(const QString& url, const QString& suffix)
{
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty() &&
           u.path().endsWith(suffix, Qt::CaseInsensitive);
}

QString SafeArchiveName(const QString& url)
{
    // Taking the path first leaves out query and fragment, so ".../a b.zip?x=1" ends up as
    // "ab.zip".
    const QString path = QUrl(url).path();
    QString name;
    for (QChar c : path.mid(path.lastIndexOf(u'/') + 1))
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
            c == u'-' || c == u'_')
            name.append(c);
    while (name.startsWith(u'.')) name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("update.zip") : name;
}

bool VerifyArchiveSignature(const QByteArray& sha256, const QByteArray& signature, const QByteArray& publicKey)
{
    // The lengths are checked first because the calls below are given fixed sizes and would read
    // past a shorter array.
    if (sha256.size() != 32 || signature.size() != 64 || publicKey.size() != 32) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()), 32),
        &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 hashes its message itself; the message here is
    // the 32-byte SHA-256 value, not the archive.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL can return a negative value on error, so the result is compared with 1 instead of
    // being used as a truth value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                            reinterpret_cast<const unsigned char*>(sha256.constData()), 32) == 1;
}

} // namespace vdui
