/*
 * Turns the numeric codes of audit rows, and the present state of an account, into phrases for an
 * administrator. ofEntry starts from a recorded row: the action picks the table of codes, and for
 * a lock or a disabled or expired account the account's own fields refine the answer. whyNot
 * starts from the account alone and collects the obstacles it finds instead of stopping at the
 * first. Both share lockText, and nothing is kept between calls.
 */
#include "CLoginReason.h"

#include "CPermStore.h"
#include "CPermissionNames.h"
#include "CPermCtl.h"

#include <algorithm>

using tqm_service::CPermissionNames;
using tqm_service::SAuditEntry;
using tqm_service::SPermGroup;
using tqm_service::SPermUser;

namespace {

// These actions share the codes of loginCode. For any other action, save the two identify ones
// that ofEntry handles earlier, the answer is an empty string.
bool isLogin(const QString &action)
{
    return action == QLatin1String("login") || action == QLatin1String("login-verify")
        || action == QLatin1String("login-otp") || action == QLatin1String("check");
}

QString loginCode(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("accepted");
    case 2:
        return QStringLiteral("accepted, session renewed");
    case 1:
        return QStringLiteral("the group lacks the login permission");
    case -1:
        return QStringLiteral("store not available");
    case -1000:
        return QStringLiteral("no user name");
    case -1006:
        return QStringLiteral("unknown user");
    case -1007:
        return QStringLiteral("display name of several users");
    case -1010:
        return QStringLiteral("not allowed at this station");
    case -1011:
        return QStringLiteral("wrong password");
    case -1012:
        return QStringLiteral("disabled or expired");
    case -1013:
        return QStringLiteral("locked");
    case -1014:
        return QStringLiteral("not in the group");
    }
    // A code without a case still shows its number: 7 reads "code 7".
    return QStringLiteral("code %1").arg(code);
}

// The numbers differ in meaning from loginCode: 1 is a missing match here, a missing login
// permission there.
QString identifyCode(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("identified");
    case 1:
        return QStringLiteral("no match, or no terminal answered in time");
    case 3:
        return QStringLiteral("identification could not be carried out");
    case -1:
        return QStringLiteral("store not available");
    }
    return QStringLiteral("code %1").arg(code);
}

} // namespace

// The lock is judged at the given moment: the row's time from ofEntry, the present from whyNot. An
// administrator's lock goes first, as it has no end to name.
QString CLoginReason::lockText(const SPermUser &user, qint64 at)
{
    if (user.lockedByAdmin)
        return QStringLiteral("locked until unlocked");
    // A lock that ran out stays in the account until the next attempt: it
    // still tells when the refusal's lock ended.
    if (user.lockedUntil > at)
        return QStringLiteral("locked until %1").arg(timeText(user.lockedUntil));
    return QStringLiteral("locked (lifted since)");
}

QString CLoginReason::ofEntry(const SAuditEntry &entry, const SPermUser *account)
{
    if (entry.action == QLatin1String("identify"))
        return identifyCode(entry.code);
    // identifyCode would call code 0 "identified", which is wrong for a cancel.
    if (entry.action == QLatin1String("identify-cancel"))
        return entry.code == 0 ? QStringLiteral("cancelled") : identifyCode(entry.code);
    if (!isLogin(entry.action))
        return QString();
    if (entry.action == QLatin1String("login-otp") && entry.code == -1011)
        return QStringLiteral("one-time password spent already");
    // Rows count milliseconds, accounts seconds: 5999 becomes 5, and an account valid until 5 is
    // then already expired.
    const qint64 at = entry.atMs / 1000;
    if (entry.code == -1013 && account)
        return lockText(*account, at);
    if (entry.code == -1012 && account) {
        // Expired at the row's time is a fact of the account's validity;
        // disabled is as the account stands now.
        const bool expired = account->validUntil != 0 && account->validUntil <= at;
        if (expired && account->disabled)
            return QStringLiteral("disabled and expired (valid until %1)").arg(timeText(account->validUntil));
        if (expired)
            return QStringLiteral("expired (valid until %1)").arg(timeText(account->validUntil));
        if (account->disabled)
            return QStringLiteral("disabled");
        return QStringLiteral("disabled or expired (neither holds now)");
    }
    return loginCode(entry.code);
}

QStringList CLoginReason::whyNot(const SPermUser &user, const QVector<SPermGroup> &groups, const QString &station,
                                 qint64 now)
{
    QStringList reasons;
    if (user.passwordHash.isEmpty())
        reasons << QStringLiteral("no password");
    // The condition rules out lockText's "lifted since" answer here.
    if (user.lockedByAdmin || user.lockedUntil > now)
        reasons << lockText(user, now);
    if (user.disabled)
        reasons << QStringLiteral("disabled");
    if (user.validUntil != 0 && user.validUntil <= now)
        reasons << QStringLiteral("expired (valid until %1)").arg(timeText(user.validUntil));
    if (!user.anyStation && !user.stations.contains(station))
        reasons << QStringLiteral("not allowed at this station (%1)").arg(station);
    if (groups.isEmpty())
        reasons << QStringLiteral("in no group");
    else if (std::none_of(groups.cbegin(), groups.cend(), [](const SPermGroup &g) {
                 return g.permissions.contains(QLatin1String(CPermissionNames::kLogin));
             }))
        reasons << QStringLiteral("no group with the login permission");
    return reasons;
}
