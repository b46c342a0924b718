/*
 * Carries out the commands that create, change, remove and list user groups and their memberships.
 * The verb table binds each command to a handler, which checks its arguments, reads the present
 * state from the store, and then either reports that nothing would change or passes the write to
 * CPermCtl::change as a function. Helpers that return an int give 0 for success and otherwise the
 * exit code, which the handlers pass straight on. Positional argument 0 is the verb itself, so a
 * command's own arguments start at 1.
 */
#include "CGroupVerbs.h"

#include "CPermStore.h"
#include "CPermissionNames.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <climits>

using tqm_service::CPermissionNames;
using tqm_service::SPermGroup;
using tqm_service::SPermUser;

namespace {

// Zero, negative numbers and values beyond int are refused: "2147483648" fails in toInt, "-5" by
// the range test. On failure id may hold a value that must not be used, such as -5.
bool parseGroupId(const QString &text, int &id)
{
    bool ok = false;
    id = text.toInt(&ok);
    return ok && id > 0;
}

// Digits name a group by its id, anything else by its name.
bool looksLikeId(const QString &text)
{
    // Signs are matched as well, so "-5" is reported as a bad id instead of being looked up as a
    // name. A group whose name is all digits can therefore be reached by its id only.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    return digits.match(text).hasMatch();
}

QString badGroupId()
{
    return QStringLiteral("a group id is a number from 1 to %1").arg(INT_MAX);
}

QString groupText(const SPermGroup &group)
{
    return QStringLiteral("group %1 (%2)").arg(group.id).arg(group.name);
}

// An empty list is spelled out, since messages such as "now has" would otherwise end in nothing.
QString permissionsText(const QStringList &permissions)
{
    return permissions.isEmpty() ? QStringLiteral("no permissions")
                                 : QStringLiteral("permissions %1").arg(permissions.join(QStringLiteral(", ")));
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
    // The two numbers after the help text are the least and the most arguments, not counting the
    // verb; -1 sets no upper limit. The handlers read their arguments with at() and without a size
    // check, so these limits must match what each handler reads.
    static const std::vector<CPermCtl::SVerb> table = {
        {"add-group", "ID NAME", "Add a user group with a positive id.", 2, 2, CPermCtl::handler(&V::addGroup),
         {{"permissions", "LIST", "Comma-separated permissions; 'login' allows logging in."}},
         "permctl add-group 10 operators --permissions login"},
        {"group-permissions", "GROUP [PERMISSION...]",
         "Replace a group's permissions ('login' allows logging in); none clears them (asks first).", 1, -1,
         CPermCtl::handler(&V::groupPermissions), {CPermCtl::kYes}, "permctl group-permissions operators login"},
        {"remove-group", "GROUP", "Remove a group (by id or name) and its memberships (asks first).", 1, 1,
         CPermCtl::handler(&V::removeGroup), {CPermCtl::kYes}, "permctl remove-group 10 --yes"},
        {"groups", "", "List the groups with their permissions.", 0, 0, CPermCtl::handler(&V::listGroups),
         {CPermCtl::kJson}, "permctl groups --json"},
        {"join", "LOGIN GROUP", "Make a user a member of a group, named by its id or its name.", 2, 2,
         CPermCtl::handler(&V::join), {}, "permctl join alice operators"},
        {"leave", "LOGIN GROUP", "Remove a user from a group, named by its id or its name.", 2, 2,
         CPermCtl::handler(&V::leave), {}, "permctl leave alice 10"},
    };
    return table;
}

// Fills group only on success. A malformed id fails with code 2, while a well-formed id or a name
// that matches no group uses the default code of fail(). Names are compared exactly, including
// case.
int CGroupVerbs::existingGroup(const QString &text, SPermGroup &group)
{
    const bool byId = looksLikeId(text);
    int id = 0;
    if (byId && !parseGroupId(text, id))
        return m_ctl.fail(badGroupId(), 2);
    QVector<SPermGroup> all;
    if (!m_store.groups(all))
        return m_ctl.storeFailed();
    const auto found = std::find_if(all.cbegin(), all.cend(), [&](const SPermGroup &g) {
        return byId ? g.id == id : g.name == text;
    });
    if (found == all.cend())
        return byId ? m_ctl.fail(QStringLiteral("no group %1").arg(id))
                    : m_ctl.fail(QStringLiteral("no group named '%1'").arg(text));
    group = *found;
    return 0;
}

// Stops at the first bad name. An empty list passes, which is what lets a group be created without
// permissions or have them cleared.
int CGroupVerbs::checkPermissions(const QStringList &permissions)
{
    for (const QString &name : permissions) {
        // A list is given with commas: a name with one would read as two.
        if (name.contains(QLatin1Char(',')))
            return m_ctl.fail(QStringLiteral("a permission name has no comma: give '%1' as separate names").arg(name),
                              2);
        if (!CPermissionNames::isKnown(name))
            return m_ctl.fail(QStringLiteral("unknown permission '%1'; the permissions are: %2")
                                  .arg(name, CPermissionNames::known().join(QStringLiteral(", "))),
                              2);
    }
    return 0;
}

// The return value says whether the store could be read, and the answer is in member, which is
// left untouched on failure. Callers must test the first before they use the second.
bool CGroupVerbs::isMember(qint64 userId, int groupId, bool &member)
{
    QVector<SPermGroup> current;
    if (!m_store.userGroups(userId, current))
        return false;
    member = std::any_of(current.cbegin(), current.cend(), [groupId](const SPermGroup &g) { return g.id == groupId; });
    return true;
}

int CGroupVerbs::addGroup(QCommandLineParser &p)
{
    SPermGroup group;
    if (!parseGroupId(p.positionalArguments().at(1), group.id))
        return m_ctl.fail(badGroupId(), 2);
    group.name = p.positionalArguments().at(2);
    if (group.name.isEmpty())
        return m_ctl.fail(QStringLiteral("a group name must not be empty"), 2);
    // Empty parts and repeats are dropped, so "login,,login" becomes just "login". Without the
    // option the value is empty and the group gets no permissions.
    group.permissions = p.value(QStringLiteral("permissions")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    group.permissions.removeDuplicates();
    if (const int failed = checkPermissions(group.permissions))
        return failed;
    // Both the id and the name are unique: say which one is taken, rather
    // than let the store refuse the row.
    QVector<SPermGroup> all;
    // Read after the arguments are checked, so a badly typed command fails without touching the
    // store.
    if (!m_store.groups(all))
        return m_ctl.storeFailed();
    for (const SPermGroup &g : all) {
        if (g.id == group.id)
            return m_ctl.fail(QStringLiteral("group %1 exists already (%2)").arg(g.id).arg(g.name));
        if (g.name == group.name)
            return m_ctl.fail(QStringLiteral("the group name '%1' is taken by group %2").arg(g.name).arg(g.id));
    }
    // The second argument is the login name the change is about; it is empty here, as in the other
    // verbs that concern a group and no single user.
    return m_ctl.change(QStringLiteral("add-group"), QString(),
                        QStringLiteral("added %1 with %2").arg(groupText(group), permissionsText(group.permissions)),
                        [&] { return m_store.addGroup(group.id, group.name, group.permissions); });
}

int CGroupVerbs::groupPermissions(QCommandLineParser &p)
{
    SPermGroup group;
    if (const int failed = existingGroup(p.positionalArguments().at(1), group))
        return failed;
    // Everything after the group is the complete new set, not an addition: a group with "login"
    // that is given one other permission loses "login". With no names the list is empty and clears
    // the group.
    QStringList wanted = p.positionalArguments().mid(2);
    wanted.removeDuplicates();
    if (const int failed = checkPermissions(wanted))
        return failed;
    // Both lists are sorted before they are compared, so the same permissions in another order
    // count as unchanged.
    wanted.sort();
    QStringList current = group.permissions;
    current.sort();
    // Tested before the question below, so clearing a group that has no permissions already asks
    // nothing.
    if (current == wanted)
        return m_ctl.unchanged(QStringLiteral("%1 has %2").arg(groupText(group), permissionsText(wanted)));
    // Only taking away the whole set is asked about; a smaller set that is not empty goes through
    // directly.
    if (wanted.isEmpty()) {
        if (const int refused = m_ctl.confirm(
                p, QStringLiteral("Clear every permission of %1 (its members can no longer log in with it)?")
                       .arg(groupText(group))))
            return refused;
    }
    return m_ctl.change(QStringLiteral("group-permissions"), QString(),
                        QStringLiteral("%1 now has %2").arg(groupText(group), permissionsText(wanted)),
                        [&] { return m_store.setGroupPermissions(group.id, wanted); });
}

int CGroupVerbs::removeGroup(QCommandLineParser &p)
{
    SPermGroup group;
    if (const int failed = existingGroup(p.positionalArguments().at(1), group))
        return failed;
    // A nonzero result is the exit code of a refusal, and the handler ends before the store is
    // written.
    if (const int refused =
            m_ctl.confirm(p, QStringLiteral("Remove %1 and its memberships?").arg(groupText(group))))
        return refused;
    return m_ctl.change(QStringLiteral("remove-group"), QString(),
                        QStringLiteral("removed %1 and its memberships").arg(groupText(group)),
                        [&] { return m_store.removeGroup(group.id); });
}

int CGroupVerbs::listGroups(QCommandLineParser &p)
{
    QVector<SPermGroup> all;
    if (!m_store.groups(all))
        return m_ctl.storeFailed();
    // The JSON keeps permissions as an array, while the text table joins them with commas into one
    // column. That stays unambiguous because checkPermissions() refuses names that contain a
    // comma.
    if (CPermCtl::wantsJson(p)) {
        QJsonArray list;
        for (const SPermGroup &g : all)
            list.append(QJsonObject{{QStringLiteral("id"), g.id},
                                    {QStringLiteral("name"), g.name},
                                    {QStringLiteral("permissions"), QJsonArray::fromStringList(g.permissions)}});
        m_ctl.printJson(list);
        return 0;
    }
    out() << "id\tname\tpermissions\n";
    for (const SPermGroup &g : all)
        out() << g.id << '\t' << printable(g.name.toUtf8()) << '\t'
              << printable(g.permissions.join(QLatin1Char(',')).toUtf8()) << '\n';
    return 0;
}

int CGroupVerbs::join(QCommandLineParser &p)
{
    SPermUser user;
    // The user is looked up before the group, so if both are wrong it is the user that ends the
    // command, with exit code 1.
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    SPermGroup group;
    if (const int failed = existingGroup(p.positionalArguments().at(2), group))
        return failed;
    bool member = false;
    if (!isMember(user.id, group.id, member))
        return m_ctl.storeFailed();
    // Joining twice succeeds without a write, so a script may repeat the command.
    if (member)
        return m_ctl.unchanged(QStringLiteral("%1 is in %2 already").arg(user.loginName, groupText(group)));
    return m_ctl.change(QStringLiteral("join"), user.loginName,
                        QStringLiteral("%1 joined %2").arg(user.loginName, groupText(group)),
                        [&] { return m_store.addMembership(user.id, group.id); });
}

int CGroupVerbs::leave(QCommandLineParser &p)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    // A group that is gone may still be left by its id: nothing changes.
    const QString named = p.positionalArguments().at(2);
    // Zero marks a group given by name, which works because parseGroupId() accepts positive
    // numbers only. "leave alice 10" skips the lookup below and goes on with 10; "leave alice
    // operators" leaves 0 here and has to find the group.
    int id = 0;
    if (looksLikeId(named) && !parseGroupId(named, id))
        return m_ctl.fail(badGroupId(), 2);
    if (!id) {
        SPermGroup group;
        if (const int failed = existingGroup(named, group))
            return failed;
        id = group.id;
    }
    // For an id whose group no longer exists this finds no membership, and the command ends as
    // unchanged instead of failing.
    bool member = false;
    if (!isMember(user.id, id, member))
        return m_ctl.storeFailed();
    if (!member)
        return m_ctl.unchanged(QStringLiteral("%1 is not in group %2").arg(user.loginName).arg(id));
    // The message gives the id and not the name, because the name is unknown when the group was
    // given by its id.
    return m_ctl.change(QStringLiteral("leave"), user.loginName,
                        QStringLiteral("%1 left group %2").arg(user.loginName).arg(id),
                        [&] { return m_store.removeMembership(user.id, id); });
}
