#ifndef TQM_SERVICE_CAUDITARCHIVE_H
#define TQM_SERVICE_CAUDITARCHIVE_H

#include "perm_mng_service_export.h"

#include <QByteArray>
#include <QString>

namespace tqm_service {

class CPermStore;

// The audit trail written out to a file and removed from the store, and such
// a file checked. The file holds JSON lines: a header, one line per row,
// oldest first, and an end line with the number of rows. Every line ends in
// its "digest", the SHA-256 of the line before that field, and names the
// digest of the line before it in "prev": a changed line breaks its own
// digest, a removed or reordered one the chain, a cut-off file the end line.
// Anyone who can write the file can also write a new chain: keep the last
// digest that archive() reports somewhere else to compare with verify().
// User names and notes are bytes as entered, in base64.
class PERM_MNG_SERVICE_EXPORT CAuditArchive
{
public:
    static const char *const kFormat;

    struct SResult
    {
        qint64 rows = 0;
        QByteArray lastDigest; // hex, of the end line
        QString error;
    };

    // actor: who archives, for the audit row that records the archive.
    explicit CAuditArchive(CPermStore &store, const QString &actor = QString());

    // Writes the rows from before beforeMs to path, a file that must not
    // exist yet (made owner-only, synced to disk before it is named), then
    // removes exactly those rows and records the archive in the trail, all in
    // one transaction: when anything fails, nothing is removed.
    bool archive(qint64 beforeMs, const QString &path, SResult &result);
    // Checks a file that archive() wrote; the file is read once, line by line.
    static bool verify(const QString &path, SResult &result);

private:
    CPermStore &m_store;
    const QString m_actor;
};

} // namespace tqm_service

#endif
