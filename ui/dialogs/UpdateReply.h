#pragma once
// The update service's reply and the download's signature, as pure functions
// (Qt Core and OpenSSL only) so that a fuzz target builds them alone.
//
// Reply: two hexadecimal digits per byte ("%2x", so a blank may stand for a
// leading zero); the bytes are XORed with a keystream (xorshift32 from
// the seed 0x56443437, the low byte of each step) from its first byte.
// The result is three lines, each ended by a line feed: the offered version
// (four numbers separated by points), the notes URL and the archive URL.
// The service scrambles with the same keystream; changing it breaks the contract.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace vdui
{

struct UpdateOffer {
    std::array<std::uint16_t, 4> version{};
    QString versionText;
    QString notesUrl;
    QString downloadUrl;
};

// Largest reply or notes text the program reads.
inline constexpr qsizetype kUpdateTextLimit = 64 * 1024;

// Service side of the contract: the text scrambled and written as hex.
QByteArray ScrambleUpdateReply(const QByteArray& text);
// Empty when the reply is malformed.
std::optional<UpdateOffer> ParseUpdateReply(const QByteArray& reply);
// A four-part version "a.b.c.d" (each 0..65535); empty otherwise.
std::optional<std::array<std::uint16_t, 4>> ParseFourPartVersion(const QString& text);
// An absolute https URL with a host whose path ends with the suffix (any case);
// any other scheme, "http:" too, counts as no URL.
bool IsHttpsUrlWithSuffix(const QString& url, const QString& suffix);
// The last path segment reduced to letters, digits, '.', '-' and '_', without a leading
// point; "update.zip" when nothing is left.
QString SafeArchiveName(const QString& url);
// Ed25519 over the archive's SHA-256 (32 bytes), signature 64 bytes, public key 32 bytes.
bool VerifyArchiveSignature(const QByteArray& sha256, const QByteArray& signature, const QByteArray& publicKey);

} // namespace vdui
