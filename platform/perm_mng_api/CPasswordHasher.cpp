#include "CPasswordHasher.h"

#include "CSodium.h"

#include <sodium.h>

#include <QtGlobal>

namespace tqm_service {

CPasswordHasher::CPasswordHasher(quint64 memoryBytes, quint64 iterations)
    : m_memory(qBound<quint64>(kMinMemoryBytes, memoryBytes, crypto_pwhash_MEMLIMIT_MAX))
    , m_iterations(qBound<quint64>(kMinIterations, iterations, crypto_pwhash_OPSLIMIT_MAX))
{
}

QByteArray CPasswordHasher::hash(const std::string &password) const
{
    if (!CSodium::ready() || password.size() > kMaxPasswordBytes)
        return QByteArray();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), m_iterations,
                              static_cast<size_t>(m_memory), crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return QByteArray();
    return QByteArray(out);
}

bool CPasswordHasher::verify(const QByteArray &hash, const std::string &password) const
{
    if (!CSodium::ready() || hash.isEmpty() || password.size() > kMaxPasswordBytes)
        return false;
    // hash is a QByteArray, so constData() is NUL-terminated as libsodium wants.
    return crypto_pwhash_str_verify(hash.constData(), password.data(), password.size()) == 0;
}

bool CPasswordHasher::needsRehash(const QByteArray &hash) const
{
    if (!CSodium::ready())
        return false;
    return crypto_pwhash_str_needs_rehash(hash.constData(), m_iterations,
                                          static_cast<size_t>(m_memory))
        != 0;
}

} // namespace tqm_service
