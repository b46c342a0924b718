#ifndef TQM_SERVICE_CONETIMEPASSWORD_H
#define TQM_SERVICE_CONETIMEPASSWORD_H

#include "perm_mng_service_export.h"

#include <QByteArray>

#include <string>

namespace tqm_service {

// The one-time passwords that a face identification hands out: 192 random
// bits from libsodium, as 32 URL-safe base64 characters (plain ASCII, so they
// survive every local 8-bit code page on their way through the panel).
//
// The store keeps only a BLAKE2b-256 digest. A slow password hash protects
// secrets that people choose and that can be guessed; a secret of 192 random
// bits cannot be guessed, so a fast digest is as safe here, and it keeps
// issuing and checking one cheap on the host's GUI thread.
class PERM_MNG_SERVICE_EXPORT COneTimePassword
{
public:
    static constexpr int kRandomBytes = 24;
    static constexpr int kTextLength = 32;

    // A new password; empty when libsodium cannot be used.
    static std::string generate();
    // False for text that was never handed out as one: one of another length.
    static bool couldBe(const std::string &text);
    // The digest as the store keeps it ("blake2b256$" and 64 hex digits);
    // empty for text that cannot be a one-time password.
    static QByteArray digest(const std::string &text);
};

} // namespace tqm_service

#endif
