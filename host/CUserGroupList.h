#ifndef CUSERGROUPLIST_H
#define CUSERGROUPLIST_H

#include <QJsonArray>
#include <QString>
#include <QVariantList>
#include <QVector>

// The groups of an identified user, read from the panel's userGroup list:
// the count (qulonglong), then the name (QString) and id (int) of each group.
class CUserGroupList
{
public:
    struct Group
    {
        QString name;
        int id = 0;
    };

    CUserGroupList() = default;
    // A list that breaks the layout yields no groups and isValid() false.
    explicit CUserGroupList(const QVariantList &userGroup);

    bool isValid() const;
    const QVector<Group> &groups() const;
    // The id of the first group, or 0 (the service's "first group") without groups.
    int firstGroupId() const;
    // [{"name": ..., "id": ...}, ...]
    QJsonArray toJson() const;

private:
    QVector<Group> m_groups;
    bool m_valid = true;
};

#endif
