/*
 * Makes random password texts and turns a text into the digest that stands for it in the store;
 * both need libsodium ready and return an empty value otherwise.
 */
#include "COneTimePassword.h"

#include "CSodium.h"

#include <sodium.h>

namespace tqm_service {

std::string COneTimePassword::generate()
{
    if (!CSodium::ready())
        return std::string();
    unsigned char random[kRandomBytes];
    randombytes_buf(random, sizeof random);
    // 24 bytes are 192 bits, at 6 bits a character exactly 32 characters without padding; the
    // extra byte holds the terminating null.
    char text[kTextLength + 1];
    sodium_bin2base64(text, sizeof text, random, sizeof random, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(random, sizeof random);
    std::string password(text, kTextLength);
    sodium_memzero(text, sizeof text);
    return password;
}

bool COneTimePassword::couldBe(const std::string &text)
{
    return text.size() == std::size_t(kTextLength);
}

QByteArray COneTimePassword::digest(const std::string &text)
{
    // What was never handed out need not be hashed.
    if (!CSodium::ready() || !couldBe(text))
        return QByteArray();
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                       nullptr, 0);
    // Two digits for each of the 32 bytes and the terminating null, 65 in all.
    char hex[2 * sizeof hash + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return QByteArray("blake2b256$") + QByteArray(hex);
}

} // namespace tqm_service
