// Any bytes as the update service's reply; an accepted reply's URLs through the
// checks the dialog applies, and the bytes as a signature and key.
#include "UpdateReply.h"

#include <QCryptographicHash>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto offer = vdui::ParseUpdateReply(bytes)) {
        vdui::IsHttpsUrlWithSuffix(offer->notesUrl, QStringLiteral(".txt"));
        if (vdui::IsHttpsUrlWithSuffix(offer->downloadUrl, QStringLiteral(".zip")))
            vdui::SafeArchiveName(offer->downloadUrl);
    }
    if (size >= 96) {
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        vdui::VerifyArchiveSignature(digest, bytes.left(64), bytes.mid(64, 32));
    }
    return 0;
}
