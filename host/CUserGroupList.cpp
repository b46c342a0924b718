/*
 * Turns the panel's flat variant list into typed groups once, in the constructor; the accessors
 * then read that stored result.
 */
#include "CUserGroupList.h"

#include <QJsonObject>
#include <QMetaType>

CUserGroupList::CUserGroupList(const QVariantList &userGroup)
{
    // The types are compared exactly because toULongLong() would also convert an int or a numeric
    // string. The size test comes first, since first() needs a non-empty list.
    m_valid = !userGroup.isEmpty()
        && static_cast<int>(userGroup.first().userType()) == QMetaType::ULongLong;
    if (!m_valid)
        return;
    const qulonglong count = userGroup.first().toULongLong();
    // Integer division hides a leftover element: a count of 1 with four elements gives (4 - 1) / 2
    // = 1 and matches, so the odd-size test has to reject it.
    m_valid = count == static_cast<qulonglong>((userGroup.size() - 1) / 2)
        && userGroup.size() % 2 == 1;
    for (int i = 1; m_valid && i + 1 < userGroup.size(); i += 2) {
        const QVariant &name = userGroup.at(i);
        const QVariant &id = userGroup.at(i + 1);
        m_valid = static_cast<int>(name.userType()) == QMetaType::QString
            && static_cast<int>(id.userType()) == QMetaType::Int;
        if (m_valid)
            m_groups.append(Group{name.toString(), id.toInt()});
    }
    // Pairs ahead of the bad one are already stored.
    if (!m_valid)
        m_groups.clear();
}

bool CUserGroupList::isValid() const
{
    return m_valid;
}

const QVector<CUserGroupList::Group> &CUserGroupList::groups() const
{
    return m_groups;
}

int CUserGroupList::firstGroupId() const
{
    return m_groups.isEmpty() ? 0 : m_groups.first().id;
}

QJsonArray CUserGroupList::toJson() const
{
    QJsonArray array;
    for (const Group &group : m_groups)
        array.append(QJsonObject{{QStringLiteral("name"), group.name},
                                 {QStringLiteral("id"), group.id}});
    return array;
}
