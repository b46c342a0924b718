/*
 * Brings the store into line with a file of users. The file is read and parsed, its group
 * references are resolved against the store, and each row is then run twice through the same
 * apply(): first without writing, to find what would change, and then, inside CPermCtl::change,
 * for real. The counts of the first pass serve the dry run, the "unchanged" answer and the message
 * of the change. Resolving has to come first, as apply() compares groups by id.
 */
#include "CImportVerbs.h"

#include "CPermStore.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QTextStream>

#include <algorithm>

using tqm_service::SPermGroup;
using tqm_service::SPermUser;

namespace {

// A file of users beyond this is refused before it is read into memory.
const qint64 kMaxFileBytes = 256LL * 1024 * 1024;

// Ids are sorted so that the order of changes does not depend on the order in which the store
// lists the groups.
QList<int> sortedIds(const QVector<SPermGroup> &groups)
{
    QList<int> ids;
    for (const SPermGroup &g : groups)
        ids << g.id;
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A row may name one group twice, say by id and by name; once resolved both have the same id, and
// the repeat is removed here so that the membership is not added twice.
QList<int> sortedIds(const QVector<SGroupRef> &groups)
{
    QList<int> ids;
    for (const SGroupRef &g : groups)
        ids << g.id;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

CImportVerbs::CImportVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

const std::vector<CPermCtl::SVerb> &CImportVerbs::verbs()
{
    static const std::vector<CPermCtl::SVerb> table = {
        {"import", "FILE",
         "Make the users of FILE (the JSON of users --json, or CSV with the same fields as header) as it says, all in "
         "one change; new users come without a password. A wrong row changes nothing and is named by its line.",
         1, 1, CPermCtl::handler(&CImportVerbs::import),
         {{"dry-run", nullptr, "Check the file and say what would change, changing nothing."}},
         "permctl import users.json --dry-run"},
    };
    return table;
}

// Gives each reference both its id and its name, and collects in added the groups that must be
// created. The rows are changed in place, so after a failure they may be half resolved and must
// not be used. Nothing is written to the store here.
bool CImportVerbs::resolveGroups(QVector<SUserRow> &rows, const QVector<SPermGroup> &existing,
                                 QVector<SPermGroup> &added, QString &error)
{
    QHash<int, QString> byId;
    QHash<QString, int> byName;
    for (const SPermGroup &g : existing) {
        byId.insert(g.id, g.name);
        byName.insert(g.name, g.id);
    }
    for (SUserRow &row : rows) {
        for (SGroupRef &ref : row.groups) {
            const auto wrong = [&](const QString &why) {
                error = QStringLiteral("line %1: %2").arg(row.line).arg(why);
                return false;
            };
            // Id 0 means that the row gave a name only.
            if (!ref.id) {
                if (!byName.contains(ref.name))
                    return wrong(QStringLiteral("no group named '%1' (give its id too to add it)").arg(ref.name));
                ref.id = byName.value(ref.name);
                ref.name = byId.value(ref.id);
                continue;
            }
            // A known id may come without a name, but a name that is given must agree, so a
            // mistyped id does not put a user in the wrong group.
            if (byId.contains(ref.id)) {
                if (!ref.name.isEmpty() && ref.name != byId.value(ref.id))
                    return wrong(QStringLiteral("group %1 is '%2', not '%3'").arg(ref.id).arg(byId.value(ref.id), ref.name));
                ref.name = byId.value(ref.id);
                continue;
            }
            if (ref.name.isEmpty())
                return wrong(QStringLiteral("no group %1 (give its name too to add it)").arg(ref.id));
            // The id is new at this point, so a name already in the map belongs to another group.
            if (byName.contains(ref.name))
                return wrong(QStringLiteral("the group name '%1' is taken by group %2").arg(ref.name).arg(byName.value(ref.name)));
            // Entered in both maps at once, so a later row with the same group takes the known-id
            // path and it is not added a second time.
            byId.insert(ref.id, ref.name);
            byName.insert(ref.name, ref.id);
            added.append({ref.id, ref.name, {}});
        }
    }
    return true;
}

// Compares one row with the user as stored, where a null current means a new user. With write
// false it calls no writing method and just sets changed; with write true it makes the same
// comparisons and carries them out. False means that the store failed, not that nothing differed.
bool CImportVerbs::apply(const SUserRow &row, const SPermUser *current, bool write, bool &changed)
{
    SPermUser user;
    QVector<SPermGroup> groups;
    changed = !current;
    if (current) {
        user = *current;
        if (!m_store.userGroups(user.id, groups))
            return false;
    } else if (write) {
        // The user is read back after being added, because the steps below need the id and the
        // values the store gave it. Without write, user keeps its default values and no step uses
        // its id.
        bool found = false;
        if (!m_store.addUser(row.login, row.display, QDateTime::currentSecsSinceEpoch())
            || !m_store.userByLogin(row.login, found, user) || !found)
            return false;
    }
    // Each step only when it changes something, so that a file that
    // matches the store writes nothing.
    const auto step = [&](bool differs, const std::function<bool()> &work) {
        if (!differs)
            return true;
        changed = true;
        // Without write the work is skipped but reported as done, so the chain goes on and finds
        // the remaining differences.
        return !write || work();
    };
    // A field the row leaves out keeps an existing user's value; a new
    // user starts from the defaults, which the row holds then.
    const auto given = [&](const char *field) { return !current || row.given.contains(QLatin1String(field)); };
    // The stored stations are sorted but row.stations is compared as it is, so the row's list must
    // be in sorted order for equal sets to match.
    QStringList stations = user.stations;
    stations.sort();
    const QList<int> have = sortedIds(groups);
    const QList<int> want = sortedIds(row.groups);
    // The chain stops at the first step that fails. The display name is compared for existing
    // users alone, since addUser() has already stored it for a new one.
    bool ok = step(current && given("display") && user.displayName != row.display,
                   [&] { return m_store.setDisplayName(user.id, row.display); })
        && step(given("disabled") && user.disabled != row.disabled,
                [&] { return m_store.setDisabled(user.id, row.disabled); })
        && step(given("validUntil") && user.validUntil != row.validUntil,
                [&] { return m_store.setValidUntil(user.id, row.validUntil); })
        && step(given("lockedByAdmin") && user.lockedByAdmin != row.lockedByAdmin, [&] {
               return row.lockedByAdmin ? m_store.lockUser(user.id, 0) : m_store.unlockUser(user.id);
           })
        && step((given("anyStation") || given("stations"))
                    && (user.anyStation != row.anyStation || stations != row.stations),
                [&] { return m_store.setStations(user.id, row.anyStation, row.stations); });
    // A row that leaves out its groups keeps the user's memberships, whereas one with an empty
    // list loses them all.
    if (!given("groups"))
        return ok;
    // With groups 1 and 2 stored and 2 and 3 wanted, this loop adds 3, the next removes 1, and 2
    // is not touched.
    for (int id : want)
        ok = ok && step(!have.contains(id), [&] { return m_store.addMembership(user.id, id); });
    for (int id : have)
        ok = ok && step(!want.contains(id), [&] { return m_store.removeMembership(user.id, id); });
    return ok;
}

int CImportVerbs::import(QCommandLineParser &p)
{
    const QString path = p.positionalArguments().at(1);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return m_ctl.fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Read once: the bytes checked are the bytes imported.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    // One byte more than the limit was asked for, so a file that is too large shows itself without
    // being read whole.
    if (bytes.size() > kMaxFileBytes)
        return m_ctl.fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
    QVector<SUserRow> rows;
    QString error;
    if (!CUserFile::read(bytes, rows, error))
        return m_ctl.fail(QStringLiteral("%1: %2; nothing was imported").arg(path, error));

    QVector<SPermUser> users;
    QVector<SPermGroup> groups;
    QVector<SPermGroup> addedGroups;
    if (!m_store.users(users) || !m_store.groups(groups))
        return m_ctl.storeFailed();
    if (!resolveGroups(rows, groups, addedGroups, error))
        return m_ctl.fail(QStringLiteral("%1: %2; nothing was imported").arg(path, error));
    // Maps a login to its place in users. Both passes point into that vector, so it must not be
    // altered before the change is done.
    QHash<QString, int> index;
    for (int i = 0; i < users.size(); ++i)
        index.insert(users.at(i).loginName, i);

    int added = 0;
    int updated = 0;
    int unchanged = 0;
    // The trial pass: a login not in the index counts as added, and the others as updated or
    // unchanged by what apply() finds.
    for (const SUserRow &row : qAsConst(rows)) {
        const int at = index.value(row.login, -1);
        bool changed = false;
        if (!apply(row, at < 0 ? nullptr : &users.at(at), false, changed))
            return m_ctl.storeFailed();
        (at < 0 ? added : changed ? updated : unchanged) += 1;
    }
    const QString counts = QStringLiteral("%1 users added (without a password), %2 updated, %3 unchanged, %4 groups added")
                               .arg(added)
                               .arg(updated)
                               .arg(unchanged)
                               .arg(addedGroups.size());
    // Left until the counts are known, so a dry run meets the same file and group errors as a real
    // import.
    if (p.isSet(QStringLiteral("dry-run"))) {
        out() << "dry run of " << printable(path.toUtf8()) << ": " << counts << "; nothing was changed\n";
        return 0;
    }
    // New groups count as a change on their own, even when no user differs.
    if (added == 0 && updated == 0 && addedGroups.isEmpty())
        return m_ctl.unchanged(QStringLiteral("the %1 users of %2 are as the file says").arg(rows.size()).arg(path));
    return m_ctl.change(QStringLiteral("import"), QString(), QStringLiteral("imported %1: %2").arg(path, counts), [&] {
        // Groups are added before the users, whose memberships refer to them. They start without
        // permissions, as the file's group references carry only an id and a name.
        for (const SPermGroup &g : qAsConst(addedGroups)) {
            if (!m_store.addGroup(g.id, g.name, {}))
                return false;
        }
        // Each row is compared again with the users read before the change, so this pass finds the
        // same user differences as the trial. Returning false tells change() that the work failed.
        for (const SUserRow &row : qAsConst(rows)) {
            const int at = index.value(row.login, -1);
            bool changed = false;
            if (!apply(row, at < 0 ? nullptr : &users.at(at), true, changed))
                return false;
        }
        return true;
    });
}
