#ifndef TQM_SERVICE_CONETIMEPASSWORDS_H
#define TQM_SERVICE_CONETIMEPASSWORDS_H

#include "perm_mng_service_export.h"

#include <QByteArray>
#include <QString>

namespace tqm_service {

class CPermStore;

// The one-time passwords in the store: digests only (COneTimePassword),
// each bound to one user and one station, valid until expiresAt and used at
// most once.
class PERM_MNG_SERVICE_EXPORT COneTimePasswords
{
public:
    // Spent and expired passwords are deleted this long after they ran out;
    // until then a replay is known as one.
    static constexpr qint64 kKeepSeconds = 24 * 3600;

    enum class Match { None, Usable, Spent };

    explicit COneTimePasswords(CPermStore &store);

    // Inside the caller's transaction.
    bool issue(qint64 userId, const QString &station, const QByteArray &digest, qint64 now, qint64 expiresAt,
               qint64 &id);
    // Usable: unused and unexpired at now (id set); Spent: used or expired.
    bool find(qint64 userId, const QString &station, const QByteArray &digest, qint64 now, Match &match,
              qint64 &id);
    // The guarded UPDATE that uses a password up, run by a login's
    // settlement: of several logins racing with one password, exactly one
    // changes its row. Its values are now, the id and now.
    static QString consumeStatement();

private:
    CPermStore &m_store;
};

} // namespace tqm_service

#endif
