#ifndef TQM_SERVICE_CAUDITTRAIL_H
#define TQM_SERVICE_CAUDITTRAIL_H

#include "CPermStore.h"
#include "perm_mng_service_export.h"

#include <QString>
#include <QVector>

namespace tqm_service {

// Which audit entries to read; an empty or zero field does not filter.
struct SAuditFilter
{
    QByteArray userName; // the name as entered, the account it resolved to, or the account changed
    QString action;
    QString actor;
    qint64 sinceMs = 0; // at or after
    qint64 untilMs = 0; // before
    int limit = 100;    // the newest this many
    bool failedOnly = false; // only refused logins, checks and identifications
};

// The audit trail as administrators read and extend it: the rows of logins
// come from the service, the rows of administrative changes from here, each
// naming who made the change.
class PERM_MNG_SERVICE_EXPORT CAuditTrail
{
public:
    explicit CAuditTrail(CPermStore &store);

    // One row for a change that actor made to the account userName (empty
    // for a change that concerns no account). Inside the caller's
    // transaction, it commits with the change.
    bool appendChange(const QString &actor, const QString &action, const QByteArray &userName,
                      const QByteArray &note);
    // The row of a refused attempt. The same refusal again (name as
    // entered, account, action, code, note, station) within the profile's
    // audit_repeat_window_s of the first is counted on the first's row, with
    // the time of the last: refusals cannot fill the store's disk, and the
    // count keeps every one.
    bool appendRefusal(const SAuditEntry &entry);
    // The newest filter.limit entries that pass filter, oldest first.
    bool read(const SAuditFilter &filter, QVector<SAuditEntry> &out);

private:
    CPermStore &m_store;
};

} // namespace tqm_service

#endif
