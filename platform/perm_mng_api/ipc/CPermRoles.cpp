/*
 * Turns a peer's system groups into a set of role bits and decides from those bits whether an
 * operation may be called. fromGroups makes the set, and allows checks it against the constant
 * table kRules. A new operation can be called by nobody until it has a row there.
 */
#include "CPermRoles.h"

#include "CPermOperation.h"

namespace tqm_service {

namespace {

// roles joins Role bits with OR: Init's 1 | 2 | 4 is 7, so any one role is enough.
struct SRule
{
    quint16 operation;
    int roles;
};

// Which role may call which operation. An operation not listed is refused
// to everyone.
const SRule kRules[] = {
    {CPermOperation::Init, CPermRoles::Station | CPermRoles::Terminal | CPermRoles::Admin},
    {CPermOperation::UserLogin, CPermRoles::Station},
    {CPermOperation::StartIdentify, CPermRoles::Station},
    {CPermOperation::IdentifyResult, CPermRoles::Station},
    {CPermOperation::CancelIdentify, CPermRoles::Station},
    {CPermOperation::CheckPassword, CPermRoles::Station},
    {CPermOperation::UserGroups, CPermRoles::Station},
    {CPermOperation::ClaimRequest, CPermRoles::Terminal},
    {CPermOperation::RequestState, CPermRoles::Terminal},
    {CPermOperation::AnswerRequest, CPermRoles::Terminal},
    {CPermOperation::ReleaseRequest, CPermRoles::Terminal},
    {CPermOperation::MatchFaces, CPermRoles::Terminal},
    {CPermOperation::AdminVerb, CPermRoles::Admin},
    {CPermOperation::EnrolFaces, CPermRoles::Admin},
    {CPermOperation::TestFaces, CPermRoles::Admin},
    {CPermOperation::EnrolPhotos, CPermRoles::Admin},
};

} // namespace

int CPermRoles::fromGroups(const QStringList &groups, const SGroups &roleGroups)
{
    int roles = 0;
    const auto member = [&groups](const QStringList &roleGroups) {
        for (const QString &group : roleGroups) {
            // An empty name in the settings gives no role, even if the peer's own list holds an
            // empty name.
            if (!group.isEmpty() && groups.contains(group))
                return true;
        }
        return false;
    };
    // The tests are independent, so roles add up: a member of a station group and an admin group
    // gets 1 | 4 = 5.
    if (member(roleGroups.station))
        roles |= Station;
    if (member(roleGroups.terminal))
        roles |= Terminal;
    if (member(roleGroups.admin))
        roles |= Admin;
    return roles;
}

bool CPermRoles::allows(int roles, quint16 operation)
{
    // The first row for an operation decides, so it needs a single row with all its roles. Roles 5
    // asking for ClaimRequest give 5 & 2 = 0, a refusal.
    for (const SRule &rule : kRules) {
        if (rule.operation == operation)
            return (rule.roles & roles) != 0;
    }
    return false;
}

QString CPermRoles::names(int roles)
{
    QStringList out;
    if (roles & Station)
        out << QStringLiteral("station");
    if (roles & Terminal)
        out << QStringLiteral("terminal");
    if (roles & Admin)
        out << QStringLiteral("admin");
    return out.join(QLatin1Char(','));
}

} // namespace tqm_service
