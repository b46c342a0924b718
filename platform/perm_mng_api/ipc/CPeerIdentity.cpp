/*
 * Formats a peer as text, leaving out the uid when userId is negative, as on Windows.
 */
#include "CPeerIdentity.h"

namespace tqm_service {

QString CPeerIdentity::describe() const
{
    if (userId >= 0)
        return QStringLiteral("%1 (uid %2, pid %3)").arg(userName).arg(userId).arg(processId);
    return QStringLiteral("%1 (pid %2)").arg(userName).arg(processId);
}

} // namespace tqm_service
