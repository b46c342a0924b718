#ifndef TQM_SERVICE_CPASSWORDHASHER_H
#define TQM_SERVICE_CPASSWORDHASHER_H

#include "perm_mng_api/perm_mng_api_export.h"

#include <QByteArray>

#include <string>

namespace tqm_service {

// Argon2id password hashes in libsodium's string form ("$argon2id$v=19$...").
// Parameters below OWASP's minimum (19 MiB, 2 iterations) are raised to it.
class PERM_MNG_API_EXPORT CPasswordHasher
{
public:
    static constexpr quint64 kMinMemoryBytes = 19ull * 1024 * 1024;
    static constexpr quint64 kMinIterations = 2;
    // Longer passwords are refused without hashing, to bound the cost of a call.
    static constexpr std::size_t kMaxPasswordBytes = 4096;

    CPasswordHasher(quint64 memoryBytes, quint64 iterations);

    quint64 memoryBytes() const { return m_memory; }
    quint64 iterations() const { return m_iterations; }

    // Empty when the password is too long or libsodium is unusable.
    QByteArray hash(const std::string &password) const;
    bool verify(const QByteArray &hash, const std::string &password) const;
    // True when hash was made with other parameters than this hasher's.
    bool needsRehash(const QByteArray &hash) const;

private:
    quint64 m_memory;
    quint64 m_iterations;
};

} // namespace tqm_service

#endif
