#include "CUserVerbs.h"

#include "CPermMngService.h"
#include "CPermStore.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QTextStream>

using tqm_service::CPermMngService;
using tqm_service::SPermGroup;
using tqm_service::SPermUser;

namespace {

// The service takes names in the local 8-bit encoding and no longer than this.
bool nameFits(const QString &name)
{
    return std::size_t(name.toLocal8Bit().size()) <= CPermMngService::kMaxNameBytes;
}

} // namespace

CUserVerbs::CUserVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

const std::vector<CPermCtl::SVerb> &CUserVerbs::verbs()
{
    using V = CUserVerbs;
    static const std::vector<CPermCtl::SVerb> table = {
        {"add-user", "LOGIN", "Add a user and set the password (no-echo prompt, or --password-stdin).", 1, 1,
         CPermCtl::handler(&V::addUser),
         {{"display", "NAME", "Display name, also accepted at login when no login name matches."},
          CPermCtl::kPasswordStdin,
          {"no-password", nullptr, "Add the user without a password: nobody can log in as it yet."}}},
        {"passwd", "LOGIN", "Set a user's password (no-echo prompt, or --password-stdin).", 1, 1,
         CPermCtl::handler(&V::setPassword), {CPermCtl::kPasswordStdin}},
        {"remove-user", "LOGIN", "Remove a user with its memberships and sessions.", 1, 1,
         CPermCtl::handler(&V::removeUser), {}},
        {"disable", "LOGIN", "Disable a user: logins answer that the user has expired.", 1, 1,
         CPermCtl::handler(&V::disable), {}},
        {"enable", "LOGIN", "Enable a disabled user again.", 1, 1, CPermCtl::handler(&V::enable), {}},
        {"display-name", "LOGIN NAME", "Set a user's display name (an empty NAME clears it).", 2, 2,
         CPermCtl::handler(&V::setDisplay), {}},
        {"lock", "LOGIN", "Lock a user until unlocked, or for --minutes.", 1, 1, CPermCtl::handler(&V::lock),
         {{"minutes", "N", "Lock for N minutes instead of until unlocked."}}},
        {"unlock", "LOGIN", "Unlock a user and clear its failure count.", 1, 1, CPermCtl::handler(&V::unlock), {}},
        {"valid-until", "LOGIN WHEN",
         "Let a user log in until WHEN (local time, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]), or 'never' to lift "
         "the limit.",
         2, 2, CPermCtl::handler(&V::validUntil), {}},
        {"stations", "LOGIN any|STATION...", "Set the stations where a user may log in: 'any', or a list.", 2, -1,
         CPermCtl::handler(&V::stations), {}},
        {"users", "", "List the users.", 0, 0, CPermCtl::handler(&V::listUsers), {}},
    };
    return table;
}

int CUserVerbs::changeUser(QCommandLineParser &p, const std::function<bool(const SPermUser &)> &change)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    return change(user) ? 0 : m_ctl.storeFailed();
}

int CUserVerbs::addUser(QCommandLineParser &p)
{
    const QString login = p.positionalArguments().at(1);
    if (login.isEmpty() || login.contains(QChar(0)))
        return m_ctl.fail(QStringLiteral("a login name must not be empty"), 2);
    if (!nameFits(login) || !nameFits(p.value(QStringLiteral("display"))))
        return m_ctl.fail(QStringLiteral("a name has at most %1 bytes").arg(CPermMngService::kMaxNameBytes), 2);
    const bool noPassword = p.isSet(QStringLiteral("no-password"));
    const bool fromStdin = p.isSet(QStringLiteral("password-stdin"));
    if (noPassword && fromStdin)
        return m_ctl.fail(QStringLiteral("--no-password and --password-stdin exclude each other"), 2);
    bool exists = false;
    SPermUser user;
    if (!m_store.userByLogin(login, exists, user))
        return m_ctl.storeFailed();
    if (exists)
        return m_ctl.fail(QStringLiteral("user '%1' exists already").arg(login));
    QByteArray hash;
    // Hash before adding, so that a refused password leaves no user behind.
    if (!noPassword && !m_ctl.hashPassword(fromStdin, hash))
        return 1;
    // One transaction, so that a user is never left without the password
    // asked for.
    if (!m_store.transact([&] {
            return m_store.addUser(login, p.value(QStringLiteral("display")), QDateTime::currentSecsSinceEpoch())
                && m_store.userByLogin(login, exists, user)
                && (noPassword || m_store.setPasswordHash(user.id, hash));
        }))
        return m_ctl.storeFailed();
    out() << "added user " << login << '\n';
    return 0;
}

int CUserVerbs::setPassword(QCommandLineParser &p)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    QByteArray hash;
    if (!m_ctl.hashPassword(p.isSet(QStringLiteral("password-stdin")), hash))
        return 1;
    if (!m_store.setPasswordHash(user.id, hash))
        return m_ctl.storeFailed();
    out() << "password of " << user.loginName << " set\n";
    return 0;
}

int CUserVerbs::removeUser(QCommandLineParser &p)
{
    return changeUser(p, [this](const SPermUser &user) { return m_store.removeUser(user.id); });
}

int CUserVerbs::disable(QCommandLineParser &p)
{
    return changeUser(p, [this](const SPermUser &user) { return m_store.setDisabled(user.id, true); });
}

int CUserVerbs::enable(QCommandLineParser &p)
{
    return changeUser(p, [this](const SPermUser &user) { return m_store.setDisabled(user.id, false); });
}

int CUserVerbs::setDisplay(QCommandLineParser &p)
{
    if (!nameFits(p.positionalArguments().at(2)))
        return m_ctl.fail(QStringLiteral("a name has at most %1 bytes").arg(CPermMngService::kMaxNameBytes), 2);
    const QString display = p.positionalArguments().at(2);
    return changeUser(p, [&](const SPermUser &user) { return m_store.setDisplayName(user.id, display); });
}

int CUserVerbs::lock(QCommandLineParser &p)
{
    qint64 until = 0;
    if (p.isSet(QStringLiteral("minutes"))) {
        bool ok = false;
        const qint64 minutes = p.value(QStringLiteral("minutes")).toLongLong(&ok);
        if (!ok || minutes <= 0 || minutes > 100LL * 366 * 24 * 60)
            return m_ctl.fail(QStringLiteral("--minutes wants a positive number of minutes"), 2);
        until = QDateTime::currentSecsSinceEpoch() + minutes * 60;
    }
    return changeUser(p, [&](const SPermUser &user) { return m_store.lockUser(user.id, until); });
}

int CUserVerbs::unlock(QCommandLineParser &p)
{
    return changeUser(p, [this](const SPermUser &user) { return m_store.unlockUser(user.id); });
}

int CUserVerbs::validUntil(QCommandLineParser &p)
{
    const QString when = p.positionalArguments().at(2);
    qint64 until = 0;
    if (when != QLatin1String("never")) {
        QDateTime time = QDateTime::fromString(when, Qt::ISODate);
        if (!time.isValid()) {
            const QDate date = QDate::fromString(when, Qt::ISODate);
            time = date.isValid() ? date.startOfDay() : QDateTime();
        }
        if (!time.isValid())
            return m_ctl.fail(QStringLiteral("'%1' is neither a date, a date and time, nor 'never'").arg(when), 2);
        until = time.toSecsSinceEpoch();
    }
    return changeUser(p, [&](const SPermUser &user) { return m_store.setValidUntil(user.id, until); });
}

int CUserVerbs::stations(QCommandLineParser &p)
{
    const QStringList list = p.positionalArguments().mid(2);
    const bool any = list == QStringList{QStringLiteral("any")};
    if (!any && list.contains(QStringLiteral("any")))
        return m_ctl.fail(QStringLiteral("'any' stands alone"), 2);
    return changeUser(p, [&](const SPermUser &user) {
        return m_store.setStations(user.id, any, any ? QStringList() : list);
    });
}

int CUserVerbs::listUsers(QCommandLineParser &)
{
    QVector<SPermUser> all;
    if (!m_store.users(all))
        return m_ctl.storeFailed();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    out() << "login\tdisplay\tstate\tfailures\tvalid-until\tstations\tgroups\n";
    for (const SPermUser &u : all) {
        QStringList state;
        if (u.disabled)
            state << QStringLiteral("disabled");
        if (u.validUntil && u.validUntil <= now)
            state << QStringLiteral("expired");
        if (u.lockedByAdmin)
            state << QStringLiteral("locked");
        else if (u.lockedUntil > now)
            state << QStringLiteral("locked-until-") + timeText(u.lockedUntil);
        if (u.passwordHash.isEmpty())
            state << QStringLiteral("no-password");
        QVector<SPermGroup> groups;
        if (!m_store.userGroups(u.id, groups))
            return m_ctl.storeFailed();
        QStringList groupText;
        for (const SPermGroup &g : groups)
            groupText << QStringLiteral("%1:%2").arg(g.id).arg(g.name);
        out() << printable(u.loginName.toUtf8()) << '\t' << printable(u.displayName.toUtf8()) << '\t'
              << (state.isEmpty() ? QStringLiteral("active") : state.join(QLatin1Char(','))) << '\t'
              << u.failures << '\t' << timeText(u.validUntil) << '\t'
              << (u.anyStation ? QStringLiteral("any") : u.stations.join(QLatin1Char(','))) << '\t'
              << groupText.join(QLatin1Char(',')) << '\n';
    }
    return 0;
}

