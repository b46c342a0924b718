#ifndef TQM_SERVICE_CPASSWORDHASHER_H
#define TQM_SERVICE_CPASSWORDHASHER_H

#include "perm_mng_service_export.h"

#include <QByteArray>

#include <string>

namespace tqm_service {

// Argon2id password hashes in libsodium's string form ("$argon2id$v=19$...").
// Parameters below OWASP's minimum (19 MiB, 2 iterations) are raised to it,
// those above the maximum lowered to it.
class PERM_MNG_SERVICE_EXPORT CPasswordHasher
{
public:
    static constexpr quint64 kMinMemoryBytes = 19ull * 1024 * 1024;
    static constexpr quint64 kMaxMemoryBytes = 256ull * 1024 * 1024;
    static constexpr quint64 kMinIterations = 2;
    static constexpr quint64 kMaxIterations = 16;
    // A stored hash is verified only within these: at most kCostFactor
    // times this hasher's memory and iterations, and never beyond the hard
    // ceilings, so that one altered row cannot hold a station for minutes.
    static constexpr quint64 kCostFactor = 4;
    static constexpr quint64 kCeilingMemoryBytes = 1024ull * 1024 * 1024;
    static constexpr quint64 kCeilingIterations = 64;
    static constexpr quint64 kMaxLanes = 8;
    // Longer passwords are never hashed as they are, to bound the cost of a call.
    static constexpr std::size_t kMaxPasswordBytes = 4096;

    CPasswordHasher(quint64 memoryBytes, quint64 iterations);

    quint64 memoryBytes() const { return m_memory; }
    quint64 iterations() const { return m_iterations; }

    // Empty when the password is too long or libsodium is unusable.
    QByteArray hash(const std::string &password) const;
    // True when hash is an Argon2id hash whose cost lies within the limits.
    bool withinLimits(const QByteArray &hash) const;
    // An empty hash, one outside the limits and an over-long password are
    // verified against a hash of this hasher's own cost and never match, so
    // that they take as long as a wrong password.
    bool verify(const QByteArray &hash, const std::string &password) const;
    // True when hash was made with other parameters than this hasher's.
    bool needsRehash(const QByteArray &hash) const;

private:
    // A hash of a random password with this hasher's parameters, made once.
    QByteArray dummyHash() const;

    quint64 m_memory;
    quint64 m_iterations;
};

} // namespace tqm_service

#endif
