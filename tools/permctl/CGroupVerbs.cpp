#include "CGroupVerbs.h"

#include "CPermStore.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <algorithm>

using tqm_service::SPermGroup;
using tqm_service::SPermUser;

namespace {

bool parseGroupId(const QString &text, int &id)
{
    bool ok = false;
    id = text.toInt(&ok);
    return ok && id > 0;
}

} // namespace

CGroupVerbs::CGroupVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

const std::vector<CPermCtl::SVerb> &CGroupVerbs::verbs()
{
    using V = CGroupVerbs;
    static const std::vector<CPermCtl::SVerb> table = {
        {"add-group", "ID NAME", "Add a user group with a positive id.", 2, 2, CPermCtl::handler(&V::addGroup),
         {{"permissions", "LIST", "Comma-separated permissions, e.g. login."}}},
        {"group-permissions", "ID [PERMISSION...]", "Replace a group's permissions ('login' allows logging in).",
         1, -1, CPermCtl::handler(&V::groupPermissions), {}},
        {"remove-group", "ID", "Remove a group and its memberships.", 1, 1, CPermCtl::handler(&V::removeGroup), {}},
        {"groups", "", "List the groups with their permissions.", 0, 0, CPermCtl::handler(&V::listGroups), {}},
        {"join", "LOGIN ID", "Make a user a member of a group.", 2, 2, CPermCtl::handler(&V::join), {}},
        {"leave", "LOGIN ID", "Remove a user from a group.", 2, 2, CPermCtl::handler(&V::leave), {}},
    };
    return table;
}

int CGroupVerbs::existingGroup(const QString &text, int &id)
{
    if (!parseGroupId(text, id))
        return m_ctl.fail(QStringLiteral("a group id is a positive number"), 2);
    bool exists = false;
    if (!groupExists(id, exists))
        return m_ctl.storeFailed();
    return exists ? 0 : m_ctl.fail(QStringLiteral("no group %1").arg(id));
}

bool CGroupVerbs::groupExists(int id, bool &exists)
{
    QVector<SPermGroup> all;
    if (!m_store.groups(all))
        return false;
    exists = std::any_of(all.cbegin(), all.cend(), [id](const SPermGroup &g) { return g.id == id; });
    return true;
}

int CGroupVerbs::addGroup(QCommandLineParser &p)
{
    int id = 0;
    if (!parseGroupId(p.positionalArguments().at(1), id))
        return m_ctl.fail(QStringLiteral("a group id is a positive number"), 2);
    const QString name = p.positionalArguments().at(2);
    if (name.isEmpty())
        return m_ctl.fail(QStringLiteral("a group name must not be empty"), 2);
    bool exists = false;
    if (!groupExists(id, exists))
        return m_ctl.storeFailed();
    if (exists)
        return m_ctl.fail(QStringLiteral("group %1 exists already").arg(id));
    const QStringList permissions =
        p.value(QStringLiteral("permissions")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return m_store.addGroup(id, name, permissions) ? 0 : m_ctl.storeFailed();
}

int CGroupVerbs::groupPermissions(QCommandLineParser &p)
{
    int id = 0;
    if (const int failed = existingGroup(p.positionalArguments().at(1), id))
        return failed;
    return m_store.setGroupPermissions(id, p.positionalArguments().mid(2)) ? 0 : m_ctl.storeFailed();
}

int CGroupVerbs::removeGroup(QCommandLineParser &p)
{
    int id = 0;
    if (const int failed = existingGroup(p.positionalArguments().at(1), id))
        return failed;
    return m_store.removeGroup(id) ? 0 : m_ctl.storeFailed();
}

int CGroupVerbs::listGroups(QCommandLineParser &)
{
    QVector<SPermGroup> all;
    if (!m_store.groups(all))
        return m_ctl.storeFailed();
    out() << "id\tname\tpermissions\n";
    for (const SPermGroup &g : all)
        out() << g.id << '\t' << printable(g.name.toUtf8()) << '\t' << g.permissions.join(QLatin1Char(',')) << '\n';
    return 0;
}

int CGroupVerbs::join(QCommandLineParser &p)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    int id = 0;
    if (const int failed = existingGroup(p.positionalArguments().at(2), id))
        return failed;
    QVector<SPermGroup> current;
    if (!m_store.userGroups(user.id, current))
        return m_ctl.storeFailed();
    if (std::any_of(current.cbegin(), current.cend(), [id](const SPermGroup &g) { return g.id == id; }))
        return m_ctl.fail(QStringLiteral("%1 is in group %2 already").arg(user.loginName).arg(id));
    return m_store.addMembership(user.id, id) ? 0 : m_ctl.storeFailed();
}

int CGroupVerbs::leave(QCommandLineParser &p)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    int id = 0;
    if (!parseGroupId(p.positionalArguments().at(2), id))
        return m_ctl.fail(QStringLiteral("a group id is a positive number"), 2);
    QVector<SPermGroup> current;
    if (!m_store.userGroups(user.id, current))
        return m_ctl.storeFailed();
    if (std::none_of(current.cbegin(), current.cend(), [id](const SPermGroup &g) { return g.id == id; }))
        return m_ctl.fail(QStringLiteral("%1 is not in group %2").arg(user.loginName).arg(id));
    return m_store.removeMembership(user.id, id) ? 0 : m_ctl.storeFailed();
}

