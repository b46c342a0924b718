#ifndef TQM_SERVICE_CRECENTHASHES_H
#define TQM_SERVICE_CRECENTHASHES_H

#include "perm_mng_service_export.h"

#include <QByteArray>

#include <mutex>
#include <string>
#include <vector>

class QTextCodec;

namespace tqm_service {

// The stored password hashes of the last users who gave a password here,
// by the name as it was typed and the encoding it was read in, so that a
// password can be verified against the hash it is likely to meet while the
// store charges its attempt. What is kept here is only a guess: an attempt
// counts the early outcome only when the store hands out the same hash with
// the same hasher. A few dozen names at most; safe to share between threads.
class PERM_MNG_SERVICE_EXPORT CRecentHashes
{
public:
    static constexpr std::size_t kCapacity = 64;

    struct SHash
    {
        QByteArray hash;
        quint64 memoryBytes = 0; // the hasher's parameters that verify it
        quint64 iterations = 0;
    };

    // The hash last kept for name, read with codec.
    bool find(const std::string &name, const QTextCodec *codec, SHash &hash) const;
    // Keeps hash for name, the least recently kept name making way.
    void keep(const std::string &name, const QTextCodec *codec, const SHash &hash);
    void forget(const std::string &name, const QTextCodec *codec);

private:
    struct SEntry
    {
        std::string name;
        const QTextCodec *codec;
        SHash hash;
    };

    mutable std::mutex m_mutex;
    std::vector<SEntry> m_entries; // most recently kept first
};

} // namespace tqm_service

#endif
