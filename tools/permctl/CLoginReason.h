#ifndef CLOGINREASON_H
#define CLOGINREASON_H

#include <QString>
#include <QStringList>
#include <QVector>

namespace tqm_service {
struct SAuditEntry;
struct SPermGroup;
struct SPermUser;
}

// The service's answers in an administrator's words. A refusal for being
// disabled or expired is one code (-1012) to a caller that must not learn
// which; here the account tells them apart, as it does a lock's end.
class CLoginReason
{
public:
    // The meaning of an audit row's code, or empty for an administrative
    // change. account: the row's account as it is now, or nullptr when the
    // row names none or it is gone.
    static QString ofEntry(const tqm_service::SAuditEntry &entry, const tqm_service::SPermUser *account);
    // Why the user cannot log in at station now; empty when it can.
    // groups: the user's groups with their permissions.
    static QStringList whyNot(const tqm_service::SPermUser &user, const QVector<tqm_service::SPermGroup> &groups,
                              const QString &station, qint64 now);

private:
    static QString lockText(const tqm_service::SPermUser &user, qint64 at);
};

#endif
