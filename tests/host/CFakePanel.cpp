/*
 * Stands in for a login panel: each slot adds its own call with the arguments to one shared list,
 * and those with a result return an answer that the test sets beforehand.
 */
#include "CFakePanel.h"

CFakePanel::CFakePanel(QWidget *parent)
    : QWidget(parent)
{
}

bool CFakePanel::slotBIdentify()
{
    calls << QStringLiteral("slotBIdentify()");
    return startAnswer;
}

void CFakePanel::slotCancelBIdentify()
{
    calls << QStringLiteral("slotCancelBIdentify()");
}

QString CFakePanel::sysLogin(const QString &userName, const QString &passWord, int groupId,
                             int expireTime)
{
    // sysLogin("a", "b", 7, 30) is recorded as "sysLogin(a,b,7,30)".
    calls << QStringLiteral("sysLogin(%1,%2,%3,%4)").arg(userName, passWord).arg(groupId).arg(expireTime);
    return loginAnswer;
}

int CFakePanel::checkUserValid(const QString &strUserName, const QString &password)
{
    calls << QStringLiteral("checkUserValid(%1,%2)").arg(strUserName, password);
    return checkAnswer;
}
