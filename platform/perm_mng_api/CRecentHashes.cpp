/*
 * Keeps a small list of hashes under one mutex, ordered by when each was last kept and searched
 * linearly by name and codec pointer together. A lookup copies the hash out and leaves the order
 * alone, so only keeping a hash again saves it from being dropped.
 */
#include "CRecentHashes.h"

#include <algorithm>

namespace tqm_service {

namespace {

template<typename Entries>
auto entryIn(Entries &entries, const std::string &name, const QTextCodec *codec)
{
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto &e) { return e.codec == codec && e.name == name; });
}

} // namespace

bool CRecentHashes::find(const std::string &name, const QTextCodec *codec, SHash &hash) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = entryIn(m_entries, name, codec);
    if (entry == m_entries.end())
        return false;
    hash = entry->hash;
    return true;
}

void CRecentHashes::keep(const std::string &name, const QTextCodec *codec, const SHash &hash)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = entryIn(m_entries, name, codec);
    if (entry == m_entries.end()) {
        if (m_entries.size() >= kCapacity)
            m_entries.pop_back();
        m_entries.insert(m_entries.begin(), SEntry{name, codec, hash});
        return;
    }
    entry->hash = hash;
    // Brings the entry to the front and moves those before it back by one: with A, B, C, keeping C
    // gives C, A, B.
    std::rotate(m_entries.begin(), entry, entry + 1);
}

void CRecentHashes::forget(const std::string &name, const QTextCodec *codec)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = entryIn(m_entries, name, codec);
    if (entry != m_entries.end())
        m_entries.erase(entry);
}

} // namespace tqm_service
