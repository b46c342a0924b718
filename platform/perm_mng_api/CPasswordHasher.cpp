/*
 * Makes and checks Argon2id password hashes through libsodium at a memory and iteration cost fixed
 * when the object is built. A stored hash has its cost fields parsed and bounded before libsodium
 * is asked to verify it. Input that cannot match is still run against a dummy hash, shared by all
 * hashers of the same cost, so the refusal takes about as long as a wrong password.
 */
#include "CPasswordHasher.h"

#include "CSodium.h"

#include <sodium.h>

#include <QList>
#include <QMap>
#include <QPair>
#include <QtGlobal>

#include <mutex>

namespace tqm_service {

namespace {

// The cost fields of "$argon2id$v=19$m=KIB,t=N,p=N$salt$hash"; false when
// hash has another form.
bool costOf(const QByteArray &hash, quint64 &memoryKib, quint64 &iterations, quint64 &lanes)
{
    // The text starts with '$', so the split gives six parts, the first one empty; the cost fields
    // are the fourth.
    const QList<QByteArray> parts = hash.split('$');
    if (parts.size() != 6 || !parts.at(0).isEmpty() || parts.at(1) != "argon2id" || parts.at(2) != "v=19")
        return false;
    const QList<QByteArray> fields = parts.at(3).split(',');
    if (fields.size() != 3)
        return false;
    const char *const names[] = {"m=", "t=", "p="};
    quint64 *const values[] = {&memoryKib, &iterations, &lanes};
    for (int i = 0; i < 3; ++i) {
        if (!fields.at(i).startsWith(names[i]))
            return false;
        bool ok = false;
        *values[i] = fields.at(i).mid(2).toULongLong(&ok);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

CPasswordHasher::CPasswordHasher(quint64 memoryBytes, quint64 iterations)
    : m_memory(qBound<quint64>(kMinMemoryBytes, memoryBytes, kMaxMemoryBytes))
    , m_iterations(qBound<quint64>(kMinIterations, iterations, kMaxIterations))
{
}

QByteArray CPasswordHasher::hash(const std::string &password) const
{
    if (!CSodium::ready() || password.size() > kMaxPasswordBytes)
        return QByteArray();
    char out[crypto_pwhash_STRBYTES];
    // Fails when libsodium cannot get the memory asked for; callers then see an empty hash.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), m_iterations,
                              static_cast<size_t>(m_memory), crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return QByteArray();
    return QByteArray(out);
}

bool CPasswordHasher::withinLimits(const QByteArray &hash) const
{
    quint64 memoryKib = 0;
    quint64 iterations = 0;
    quint64 lanes = 0;
    if (!costOf(hash, memoryKib, iterations, lanes))
        return false;
    // The stored field counts KiB while m_memory counts bytes. A hasher of 19 MiB and 2 iterations
    // accepts up to 77824 KiB and 8 iterations.
    const quint64 maxKib = qMin(kCostFactor * m_memory, kCeilingMemoryBytes) / 1024;
    return memoryKib <= maxKib && iterations >= 1 && iterations <= qMin(kCostFactor * m_iterations, kCeilingIterations)
        && lanes >= 1 && lanes <= kMaxLanes;
}

bool CPasswordHasher::verify(const QByteArray &hash, const std::string &password) const
{
    if (!CSodium::ready())
        return false;
    if (hash.isEmpty() || password.size() > kMaxPasswordBytes || !withinLimits(hash)) {
        // Only the time it takes matters, never its answer.
        const QByteArray dummy = dummyHash();
        const bool spent = !dummy.isEmpty()
            && crypto_pwhash_str_verify(dummy.constData(), password.data(), qMin(password.size(), kMaxPasswordBytes))
                == 0;
        Q_UNUSED(spent)
        return false;
    }
    // hash is a QByteArray, so constData() is NUL-terminated as libsodium wants.
    return crypto_pwhash_str_verify(hash.constData(), password.data(), password.size()) == 0;
}

bool CPasswordHasher::needsRehash(const QByteArray &hash) const
{
    if (!CSodium::ready())
        return false;
    // Any nonzero answer counts, so text libsodium cannot parse as a hash also asks for a new one.
    return crypto_pwhash_str_needs_rehash(hash.constData(), m_iterations,
                                          static_cast<size_t>(m_memory))
        != 0;
}

QByteArray CPasswordHasher::dummyHash() const
{
    static std::mutex mutex;
    static QMap<QPair<quint64, quint64>, QByteArray> made;
    // Held while the dummy is made, so threads arriving together wait for one hash instead of each
    // computing it.
    std::lock_guard<std::mutex> lock(mutex);
    QByteArray &dummy = made[qMakePair(m_memory, m_iterations)];
    // A failed attempt leaves the entry empty, so the next call tries again.
    if (dummy.isEmpty()) {
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        char text[2 * sizeof random + 1];
        sodium_bin2hex(text, sizeof text, random, sizeof random);
        dummy = hash(std::string(text, 2 * sizeof random));
        sodium_memzero(text, sizeof text);
        sodium_memzero(random, sizeof random);
    }
    return dummy;
}

} // namespace tqm_service
