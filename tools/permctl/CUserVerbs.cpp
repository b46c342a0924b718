/*
 * Carries out the permctl verbs that add, change, remove and show users, and those about the
 * stations where they may log in. The table from verbs() ties each verb to its handler. A handler
 * that writes checks its arguments, looks the user up, answers through unchanged() where the
 * wanted state holds already, and otherwise passes a sentence and a lambda with the store calls to
 * m_ctl.change(). The verbs that read collect what they need from the store first and then print
 * it as text or JSON. Times are seconds since the epoch, with 0 for no time or no limit.
 */
#include "CUserVerbs.h"

#include "CFaceTemplates.h"
#include "CFaceTemplateJson.h"
#include "CLoginReason.h"

#include "CPermMngService.h"
#include "CPermStore.h"
#include "CStationList.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTextStream>

using tqm_service::CFaceTemplates;
using tqm_service::SFaceTemplate;
using tqm_service::CPermMngService;
using tqm_service::CStationList;
using tqm_service::SPermGroup;
using tqm_service::SPermUser;
using tqm_service::SStationInfo;

namespace {

// A lock given in minutes ends within a hundred years.
const qint64 kMaxLockMinutes = 100LL * 366 * 24 * 60;

// The service takes names in the local 8-bit encoding and no longer than this.
bool nameFits(const QString &name)
{
    // Counts encoded bytes rather than characters, so a name with accented letters can reach the
    // limit earlier than its length suggests.
    return std::size_t(name.toLocal8Bit().size()) <= CPermMngService::kMaxNameBytes;
}

QString stationsText(const SPermUser &user)
{
    // Worded to follow 'may log in at', both when stations() changes something and when it finds
    // nothing to change.
    return user.anyStation ? QStringLiteral("any station")
                           : QStringLiteral("stations %1").arg(user.stations.join(QStringLiteral(", ")));
}

// listUsers() leaves the permissions out and show() puts them in. The id and name written here are
// the two keys that CUserFile reads back from a group.
QJsonArray groupsJson(const QVector<SPermGroup> &groups, bool withPermissions)
{
    QJsonArray list;
    for (const SPermGroup &g : groups) {
        QJsonObject group{{QStringLiteral("id"), g.id}, {QStringLiteral("name"), g.name}};
        if (withPermissions)
            group.insert(QStringLiteral("permissions"), QJsonArray::fromStringList(g.permissions));
        list.append(group);
    }
    return list;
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
    // The two numbers in an entry are the least and the most arguments after the verb, with -1 for
    // an open list. Handlers see the verb itself at position 0 and read LOGIN with at(1) without
    // testing the size, so the least count must cover each position a handler reads: display-name
    // needs 2 because setDisplay() reads at(2). An option that a handler asks for has to be listed
    // in its entry.
    static const std::vector<CPermCtl::SVerb> table = {
        {"add-user", "LOGIN", "Add a user and set the password (no-echo prompt, or --password-stdin).", 1, 1,
         CPermCtl::handler(&V::addUser),
         {{"display", "NAME", "Display name, also accepted at login when no login name matches."},
          CPermCtl::kPasswordStdin,
          {"no-password", nullptr, "Add the user without a password: nobody can log in as it yet."}},
         "printf '%s\\n' \"$PW\" | permctl add-user alice --display \"Alice Smith\" --password-stdin"},
        {"passwd", "LOGIN",
         "Set a user's password (no-echo prompt, or --password-stdin); a lock stays unless --unlock lifts it.", 1, 1,
         CPermCtl::handler(&V::setPassword),
         {CPermCtl::kPasswordStdin,
          {"unlock", nullptr, "Also unlock the user and clear its failure count, in the same change."}},
         "permctl passwd alice --unlock"},
        {"remove-user", "LOGIN", "Remove a user with its memberships and sessions (asks first).", 1, 1,
         CPermCtl::handler(&V::removeUser), {CPermCtl::kYes}, "permctl remove-user alice --yes"},
        {"disable", "LOGIN", "Disable a user: logins answer that the user has expired.", 1, 1,
         CPermCtl::handler(&V::disable), {}, "permctl disable alice"},
        {"enable", "LOGIN", "Enable a disabled user again.", 1, 1, CPermCtl::handler(&V::enable), {},
         "permctl enable alice"},
        {"display-name", "LOGIN NAME", "Set a user's display name (an empty NAME clears it).", 2, 2,
         CPermCtl::handler(&V::setDisplay), {}, "permctl display-name alice \"Alice Smith\""},
        {"lock", "LOGIN", "Lock a user until unlocked, or for --minutes.", 1, 1, CPermCtl::handler(&V::lock),
         {{"minutes", "N", "Lock for N minutes instead of until unlocked."}}, "permctl lock alice --minutes 30"},
        {"unlock", "LOGIN", "Unlock a user and clear its failure count.", 1, 1, CPermCtl::handler(&V::unlock), {},
         "permctl unlock alice"},
        {"valid-until", "LOGIN DATE [TIME] | LOGIN never",
         "Let a user log in until a local time: DATE is YYYY-MM-DD, today or tomorrow, TIME is HH:MM[:SS] (also "
         "written DATETTIME); a DATE alone means the end of that day; +90d is 90 days from now. 'never' lifts the "
         "limit.",
         2, 3, CPermCtl::handler(&V::validUntil), {}, "permctl valid-until alice 2027-03-31 18:00"},
        {"stations", "[LOGIN any|STATION...]",
         "Without arguments, list the stations the store knows; with LOGIN, set the stations where that user "
         "may log in: 'any', or a list.",
         0, -1, CPermCtl::handler(&V::stations),
         {CPermCtl::kJson,
          {"new", nullptr, "A station the store has never seen is meant: set it without a warning."}},
         "permctl stations alice ws-01 ws-02"},
        {"users", "", "List the users.", 0, 0, CPermCtl::handler(&V::listUsers),
         {CPermCtl::kJson,
          {"expiring", "TIME",
           "Only the users whose validity ends between now and TIME: 14d (from now), +2w, or a date."}},
         "permctl users --expiring 14d"},
        {"show", "LOGIN", "Show all about one user: state, groups, stations, last login.", 1, 1,
         CPermCtl::handler(&V::show), {CPermCtl::kJson}, "permctl show alice"},
    };
    return table;
}

// Works from the cheapest check to the write: first the arguments, then whether the login is
// taken, then the password, and last the change itself. Mistakes in the command line are reported
// with 2; a login that exists already is not one of them.
int CUserVerbs::addUser(QCommandLineParser &p)
{
    const QString login = p.positionalArguments().at(1);
    const QString display = p.value(QStringLiteral("display"));
    if (login.isEmpty() || login.contains(QChar(0)))
        return m_ctl.fail(QStringLiteral("a login name must not be empty"), 2);
    if (!nameFits(login) || !nameFits(display))
        return m_ctl.fail(QStringLiteral("a name has at most %1 bytes").arg(CPermMngService::kMaxNameBytes), 2);
    const bool noPassword = p.isSet(QStringLiteral("no-password"));
    const bool fromStdin = p.isSet(QStringLiteral("password-stdin"));
    if (noPassword && fromStdin)
        return m_ctl.fail(QStringLiteral("--no-password and --password-stdin exclude each other"), 2);
    // The lookup's return value tells whether the store could be read, and exists whether the user
    // is there; the two must not be mixed up.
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
    QString what = QStringLiteral("added user %1").arg(login);
    if (!display.isEmpty())
        what += QStringLiteral(" (display name '%1')").arg(display);
    what += noPassword ? QStringLiteral(" without a password: nobody can log in as it yet")
                       : QStringLiteral(" with a password");
    // One transaction, so that a user is never left without the password
    // asked for.
    return m_ctl.change(QStringLiteral("add-user"), login, what, [&] {
        // The new user's id is not known until the row exists, so the user is read again by login
        // inside the change and setPasswordHash() takes the id from there. Each step runs only if
        // the one before it succeeded; with --no-password the chain ends after the lookup.
        return m_store.addUser(login, display, QDateTime::currentSecsSinceEpoch())
            && m_store.userByLogin(login, exists, user) && (noPassword || m_store.setPasswordHash(user.id, hash));
    });
}

// Without --unlock this writes the hash alone and warns if a lock remains; with it, the hash and
// the unlocking go into one change.
int CUserVerbs::setPassword(QCommandLineParser &p)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    QByteArray hash;
    if (!m_ctl.hashPassword(p.isSet(QStringLiteral("password-stdin")), hash))
        return 1;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A lock for a time counts while its end lies ahead: with lockedUntil equal to now the user is
    // no longer locked. An administrator's lock has no end to compare.
    const bool locked = user.lockedByAdmin || user.lockedUntil > now;
    QString what = QStringLiteral("set the password of %1").arg(user.loginName);
    if (!p.isSet(QStringLiteral("unlock"))) {
        // A new password is often the answer to a lock: say that it is not
        // lifted, and how it is.
        if (locked)
            err() << "permctl: warning: " << printable(user.loginName.toUtf8()) << " stays "
                  << (user.lockedByAdmin ? QStringLiteral("locked until unlocked")
                                         : QStringLiteral("locked until %1").arg(timeText(user.lockedUntil)))
                  << ": passwd --unlock or unlock lifts the lock\n";
        return m_ctl.change(QStringLiteral("passwd"), user.loginName, what,
                            [&] { return m_store.setPasswordHash(user.id, hash); });
    }
    // unlockUser() is called below in any case; the sentence names the lock and the failed logins
    // just where there were some.
    if (locked)
        what += QStringLiteral(" and unlocked it");
    if (user.failures)
        what += QStringLiteral(", cleared %1 failed logins").arg(user.failures);
    return m_ctl.change(QStringLiteral("passwd"), user.loginName, what, [&] {
        // The unlocking comes second, so a hash that could not be written does not go on to lift
        // the lock.
        return m_store.setPasswordHash(user.id, hash) && m_store.unlockUser(user.id);
    });
}

int CUserVerbs::removeUser(QCommandLineParser &p)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    // Asked after the lookup, so that the question shows the login name as stored. Zero means go
    // on; any other value is handed back as the verb's result, and nothing is removed.
    if (const int refused = m_ctl.confirm(
            p, QStringLiteral("Remove user %1 with its memberships and sessions?").arg(user.loginName)))
        return refused;
    return m_ctl.change(QStringLiteral("remove-user"), user.loginName,
                        QStringLiteral("removed user %1 with its memberships and sessions").arg(user.loginName),
                        [&] { return m_store.removeUser(user.id); });
}

// Does the work of both disable and enable, which differ in the flag and in the verb name given to
// change().
int CUserVerbs::setDisabled(QCommandLineParser &p, bool disabled)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    const QString state = disabled ? QStringLiteral("disabled") : QStringLiteral("enabled");
    // Disabling a disabled user, or enabling an enabled one, ends here without a call to change().
    if (user.disabled == disabled)
        return m_ctl.unchanged(QStringLiteral("%1 is %2 already").arg(user.loginName, state));
    return m_ctl.change(disabled ? QStringLiteral("disable") : QStringLiteral("enable"), user.loginName,
                        QStringLiteral("%1 %2").arg(state, user.loginName),
                        [&] { return m_store.setDisabled(user.id, disabled); });
}

int CUserVerbs::disable(QCommandLineParser &p)
{
    return setDisabled(p, true);
}

int CUserVerbs::enable(QCommandLineParser &p)
{
    return setDisabled(p, false);
}

int CUserVerbs::setDisplay(QCommandLineParser &p)
{
    const QString display = p.positionalArguments().at(2);
    // An empty name passes this check on purpose: it is how a display name is cleared.
    if (!nameFits(display))
        return m_ctl.fail(QStringLiteral("a name has at most %1 bytes").arg(CPermMngService::kMaxNameBytes), 2);
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    // A null and an empty QString compare equal, so clearing a name that was not set counts as
    // unchanged.
    if (user.displayName == display)
        return m_ctl.unchanged(display.isEmpty()
                                   ? QStringLiteral("%1 has no display name").arg(user.loginName)
                                   : QStringLiteral("the display name of %1 is '%2'").arg(user.loginName, display));
    const QString what = display.isEmpty()
        ? QStringLiteral("cleared the display name of %1").arg(user.loginName)
        : QStringLiteral("set the display name of %1 to '%2'").arg(user.loginName, display);
    return m_ctl.change(QStringLiteral("display-name"), user.loginName, what,
                        [&] { return m_store.setDisplayName(user.id, display); });
}

int CUserVerbs::lock(QCommandLineParser &p)
{
    // The range starts at 1, so a value that is still 0 further down means that --minutes was not
    // given.
    qint64 minutes = 0;
    if (const int failed = m_ctl.number(p, "minutes", 1, kMaxLockMinutes, minutes))
        return failed;
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    // An administrator's lock outlasts any lock for a time: locking again,
    // with or without minutes, leaves it as it is.
    if (user.lockedByAdmin)
        return m_ctl.unchanged(QStringLiteral("%1 is locked until unlocked already").arg(user.loginName));
    // An end of 0 is how lockUser() is told to lock until unlocked, so a lock for a time must not
    // pass 0.
    if (!minutes)
        return m_ctl.change(QStringLiteral("lock"), user.loginName,
                            QStringLiteral("locked %1 until unlocked").arg(user.loginName),
                            [&] { return m_store.lockUser(user.id, 0); });
    // Counted from now and not from the end of a lock in force: --minutes 30 gives now plus 1800
    // seconds. The largest value allowed, 52704000 minutes, is 3162240000 seconds, more than a
    // signed 32-bit number holds, so the sum has to stay in qint64.
    const qint64 until = QDateTime::currentSecsSinceEpoch() + minutes * 60;
    return m_ctl.change(QStringLiteral("lock"), user.loginName,
                        QStringLiteral("locked %1 until %2").arg(user.loginName, timeText(until)),
                        [&] { return m_store.lockUser(user.id, until); });
}

int CUserVerbs::unlock(QCommandLineParser &p)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    const bool locked = user.lockedByAdmin || user.lockedUntil > QDateTime::currentSecsSinceEpoch();
    // Failed logins alone are reason enough to go on. A user with 3 failures and no lock gets 'was
    // not locked, cleared 3 failed logins', and the count is reset before it can lead to a lock.
    if (!locked && user.failures == 0)
        return m_ctl.unchanged(QStringLiteral("%1 is not locked and has no failed logins").arg(user.loginName));
    QString what = locked ? QStringLiteral("unlocked %1").arg(user.loginName)
                          : QStringLiteral("%1 was not locked").arg(user.loginName);
    if (user.failures)
        what += QStringLiteral(", cleared %1 failed logins").arg(user.failures);
    return m_ctl.change(QStringLiteral("unlock"), user.loginName, what,
                        [&] { return m_store.unlockUser(user.id); });
}

int CUserVerbs::validUntil(QCommandLineParser &p)
{
    // Date and time may come as two arguments: '2027-03-31' and '18:00' are joined to '2027-03-31
    // 18:00', the form that parseTime() gets.
    const QString when = p.positionalArguments().mid(2).join(QLatin1Char(' '));
    qint64 until = 0;
    bool dateOnly = false;
    // For 'never' the parser is not called and until keeps its 0, which stands for no limit.
    if (when != QLatin1String("never") && !CPermCtl::parseTime(when, true, until, &dateOnly))
        return m_ctl.fail(QStringLiteral("'%1' is neither a date (YYYY-MM-DD), a date and a time "
                                         "(YYYY-MM-DD HH:MM[:SS]), a time in words (%2), nor 'never'")
                              .arg(when, CPermCtl::timeForms()),
                          2);
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    // Built before the comparison because the same sentence serves both answers, changed and
    // unchanged.
    QString state = until ? QStringLiteral("%1 may log in until %2").arg(user.loginName, timeText(until))
                          : QStringLiteral("%1 may log in without a time limit").arg(user.loginName);
    // A date alone was turned into a moment at the end of that day; saying so spares the reader a
    // guess about whether the day itself still counts.
    if (dateOnly)
        state += QStringLiteral(", the end of %1").arg(when);
    if (user.validUntil == until)
        return m_ctl.unchanged(state);
    // A time that has passed is stored all the same, with a warning. The test matches listUsers()
    // and show(), where a limit equal to now counts as expired.
    if (until && until <= QDateTime::currentSecsSinceEpoch())
        err() << "permctl: warning: " << timeText(until) << " is past: " << printable(user.loginName.toUtf8())
              << " cannot log in any more\n";
    return m_ctl.change(QStringLiteral("valid-until"), user.loginName, state,
                        [&] { return m_store.setValidUntil(user.id, until); });
}

// One verb with two uses: alone it lists the stations, with a login and at least one station it
// sets where that user may log in.
int CUserVerbs::stations(QCommandLineParser &p)
{
    const QStringList args = p.positionalArguments();
    if (args.size() == 1)
        return listStations(p);
    // A login without a station fits the table's open argument count, so it has to be turned away
    // here.
    if (args.size() == 2)
        return m_ctl.fail(QStringLiteral("usage: permctl stations [LOGIN any|STATION...]"), 2);
    if (CPermCtl::wantsJson(p))
        return m_ctl.fail(QStringLiteral("--json is for the list of stations"), 2);
    if (args.size() == 1 && p.isSet(QStringLiteral("new")))
        return m_ctl.fail(QStringLiteral("--new is for setting a user's stations"), 2);
    // Duplicates go first, so 'any any' is read as a plain 'any'. Sorting makes the order typed
    // irrelevant: 'ws-02 ws-01' equals a stored ws-01, ws-02.
    QStringList list = args.mid(2);
    list.removeDuplicates();
    list.sort();
    const bool any = list == QStringList{QStringLiteral("any")};
    // 'any' is a word of this verb, so beside other names it is refused rather than taken for a
    // station.
    if (!any && list.contains(QStringLiteral("any")))
        return m_ctl.fail(QStringLiteral("'any' stands alone"), 2);
    if (list.contains(QString()))
        return m_ctl.fail(QStringLiteral("a station name must not be empty"), 2);
    SPermUser user;
    if (!m_ctl.findUser(args.at(1), user))
        return 1;
    // A copy with the new values, used for the wording and for the list to store; user keeps the
    // old values for the comparison.
    SPermUser wanted = user;
    wanted.anyStation = any;
    wanted.stations = any ? QStringList() : list;
    QStringList current = user.stations;
    current.sort();
    // When both old and new allow any station, the stored list plays no part. Otherwise the two
    // lists must be equal, which is why current is sorted as well.
    if (user.anyStation == any && (any || current == list))
        return m_ctl.unchanged(QStringLiteral("%1 may log in at %2").arg(user.loginName, stationsText(wanted)));
    // Unseen names cause warnings and do not stop the change; false from warnUnseen() means that
    // the known stations could not be read.
    if (!any && !p.isSet(QStringLiteral("new")) && !warnUnseen(list))
        return m_ctl.storeFailed();
    return m_ctl.change(QStringLiteral("stations"), user.loginName,
                        QStringLiteral("%1 may log in at %2").arg(user.loginName, stationsText(wanted)),
                        [&] { return m_store.setStations(user.id, any, wanted.stations); });
}

// Compares the wanted names with the stations that the store knows and warns about each one
// missing there. The result tells whether that list could be read, not whether all names were
// found.
bool CUserVerbs::warnUnseen(const QStringList &stations)
{
    QVector<SStationInfo> known;
    if (!CStationList(m_store).list(QDateTime::currentSecsSinceEpoch(), m_store.profile().station, known))
        return false;
    QSet<QString> seen;
    for (const SStationInfo &s : qAsConst(known))
        seen.insert(s.name);
    for (const QString &station : stations) {
        // A misspelt name would lock the user out of every station it meant.
        if (!seen.contains(station))
            err() << "permctl: warning: the store has never seen a station '" << printable(station.toUtf8())
                  << "' (no user, session or terminal names it): check the name, or give --new for a new station\n";
    }
    return true;
}

int CUserVerbs::listStations(QCommandLineParser &p)
{
    QVector<SStationInfo> all;
    // Marks the row of the station named in the store's own profile, in both forms of output.
    const QString here = m_store.profile().station;
    if (!CStationList(m_store).list(QDateTime::currentSecsSinceEpoch(), here, all))
        return m_ctl.storeFailed();
    if (CPermCtl::wantsJson(p)) {
        QJsonArray list;
        for (const SStationInfo &s : all) {
            list.append(QJsonObject{{QStringLiteral("name"), s.name},
                                    {QStringLiteral("thisStation"), s.name == here},
                                    {QStringLiteral("allowedUsers"), s.allowedUsers},
                                    {QStringLiteral("openSessions"), s.openSessions},
                                    {QStringLiteral("lastLogin"), jsonTime(s.lastLogin)},
                                    {QStringLiteral("faceUnmatched"), s.faceUnmatched},
                                    {QStringLiteral("faceRefusedUntil"), jsonTime(s.faceRefusedUntil)}});
        }
        m_ctl.printJson(list);
        return 0;
    }
    // The header and the fields of each row are written separately, so a new column has to go into
    // the same place in both.
    out() << "station\tthis\tallowed-users\topen-sessions\tlast-login\tface-unmatched\tface-refused-until\n";
    for (const SStationInfo &s : all) {
        out() << printable(s.name.toUtf8()) << '\t' << (s.name == here ? "yes" : "no") << '\t' << s.allowedUsers
              << '\t' << s.openSessions << '\t' << timeText(s.lastLogin) << '\t' << s.faceUnmatched << '\t'
              << timeText(s.faceRefusedUntil) << '\n';
    }
    return 0;
}

// Prints one entry per user, as tab-separated text or as a JSON list, after an optional filter on
// the end of validity.
int CUserVerbs::listUsers(QCommandLineParser &p)
{
    // Read once, so that the filter, the state and the expired flag judge all users by the same
    // moment.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Zero means that no filter was asked for; a given time must lie ahead of now, so it cannot be
    // mistaken for that.
    qint64 horizon = 0;
    if (p.isSet(QStringLiteral("expiring"))) {
        // '14d' starts with a digit and ends with a letter, so it becomes '+14d'. '2027-03-31'
        // ends with a digit and '+2w' starts with a sign; both stay as they are.
        QString when = p.value(QStringLiteral("expiring"));
        // A span alone counts from now.
        if (!when.isEmpty() && when.at(0).isDigit() && !when.at(when.size() - 1).isDigit())
            when.prepend(QLatin1Char('+'));
        if (!CPermCtl::parseTime(when, true, horizon) || horizon <= now)
            return m_ctl.fail(QStringLiteral("--expiring wants a time to come: 14d, +2w, a date, or %1")
                                  .arg(CPermCtl::timeForms()),
                              2);
    }
    QVector<SPermUser> all;
    if (!m_store.users(all))
        return m_ctl.storeFailed();
    const bool json = CPermCtl::wantsJson(p);
    QJsonArray list;
    // This table is for reading, not for CUserFile, which would refuse a header with columns such
    // as state and valid-until; the JSON form is the one that can be read back.
    if (!json)
        out() << "login\tdisplay\tstate\tfailures\tvalid-until\tstations\tgroups\n";
    for (const SPermUser &u : all) {
        // With now at 1000 and the horizon at 2000, a user valid until 2000 is listed. One without
        // a limit (0) or one that ended at 1000 is left out.
        if (horizon && !(u.validUntil > now && u.validUntil <= horizon))
            continue;
        // Collects what speaks against a login in the user's own data; an empty list is shown as
        // active. Stations are not looked at here, unlike in show(), which asks CLoginReason about
        // this station.
        QStringList state;
        if (u.disabled)
            state << QStringLiteral("disabled");
        if (u.validUntil && u.validUntil <= now)
            state << QStringLiteral("expired");
        // The administrator's lock hides a lock for a time, since it is the one that does not end
        // by itself.
        if (u.lockedByAdmin)
            state << QStringLiteral("locked");
        else if (u.lockedUntil > now)
            state << QStringLiteral("locked-until-") + timeText(u.lockedUntil);
        if (u.passwordHash.isEmpty())
            state << QStringLiteral("no-password");
        const QVector<SPermGroup> &groups = u.groups;
        if (json) {
            // The keys must stay within the names that CUserFile knows, or the file made from this
            // output is refused. A lock that has run out is written as no time at all.
            list.append(QJsonObject{
                {QStringLiteral("login"), u.loginName},
                {QStringLiteral("display"), u.displayName},
                {QStringLiteral("active"), state.isEmpty()},
                {QStringLiteral("disabled"), u.disabled},
                {QStringLiteral("expired"), u.validUntil && u.validUntil <= now},
                {QStringLiteral("lockedByAdmin"), u.lockedByAdmin},
                {QStringLiteral("lockedUntil"), jsonTime(u.lockedUntil > now ? u.lockedUntil : 0)},
                {QStringLiteral("hasPassword"), !u.passwordHash.isEmpty()},
                {QStringLiteral("failures"), u.failures},
                {QStringLiteral("validUntil"), jsonTime(u.validUntil)},
                {QStringLiteral("anyStation"), u.anyStation},
                {QStringLiteral("stations"), QJsonArray::fromStringList(u.stations)},
                {QStringLiteral("groups"), groupsJson(groups, false)}});
            continue;
        }
        QStringList groupText;
        // The name is filled in last, so a percent sign in it is left alone.
        for (const SPermGroup &g : groups)
            groupText << QStringLiteral("%1:%2").arg(g.id).arg(g.name);
        out() << printable(u.loginName.toUtf8()) << '\t' << printable(u.displayName.toUtf8()) << '\t'
              << (state.isEmpty() ? QStringLiteral("active") : state.join(QLatin1Char(','))) << '\t'
              << u.failures << '\t' << timeText(u.validUntil) << '\t'
              << printable((u.anyStation ? QStringLiteral("any") : u.stations.join(QLatin1Char(','))).toUtf8())
              << '\t' << printable(groupText.join(QLatin1Char(',')).toUtf8()) << '\n';
    }
    // Printed once after the loop, so that the output is one JSON list, an empty one when no user
    // matches.
    if (json)
        m_ctl.printJson(list);
    return 0;
}

int CUserVerbs::show(QCommandLineParser &p)
{
    SPermUser u;
    if (!m_ctl.findUser(p.positionalArguments().at(1), u))
        return 1;
    // Everything is read before anything is printed, so a failing store leaves no half record
    // behind.
    QVector<SPermGroup> groups;
    qint64 lastLogin = 0;
    QVector<SFaceTemplate> faces;
    if (!m_store.userGroups(u.id, groups) || !m_store.lastLogin(u.id, lastLogin)
        || !CFaceTemplates(m_store).templates(u.id, QString(), faces))
        return m_ctl.storeFailed();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Answers for the station of the store's profile; at another station the reasons may differ.
    // canLogIn and cannotLogInBecause both come from this one list and so cannot contradict each
    // other.
    const QStringList whyNot = CLoginReason::whyNot(u, groups, m_store.profile().station, now);
    QStringList facesText;
    // Model and time go in with one call to arg(), which replaces both in a single pass, so a
    // model name with a percent sign and a digit is not filled in again.
    for (const SFaceTemplate &t : qAsConst(faces))
        facesText << QStringLiteral("%1 (%2, %3)").arg(t.id).arg(t.model, timeText(t.createdAt));
    // One record serves both outputs. The entry for faces carries a third value, a text form for
    // readers, because its JSON list would be hard to read in a line; without templates that text
    // is '-'. As in listUsers(), a lock that has run out is passed on as 0.
    CPermCtl::Record record = {
        {QStringLiteral("login"), u.loginName},
        {QStringLiteral("display"), u.displayName},
        {QStringLiteral("canLogIn"), whyNot.isEmpty()},
        {QStringLiteral("cannotLogInBecause"), QJsonArray::fromStringList(whyNot)},
        {QStringLiteral("hasPassword"), !u.passwordHash.isEmpty()},
        {QStringLiteral("disabled"), u.disabled},
        CPermCtl::timeField(QStringLiteral("validUntil"), u.validUntil),
        {QStringLiteral("expired"), u.validUntil && u.validUntil <= now},
        {QStringLiteral("lockedByAdmin"), u.lockedByAdmin},
        CPermCtl::timeField(QStringLiteral("lockedUntil"), u.lockedUntil > now ? u.lockedUntil : 0),
        {QStringLiteral("failures"), u.failures},
        {QStringLiteral("anyStation"), u.anyStation},
        {QStringLiteral("stations"), QJsonArray::fromStringList(u.stations)},
        {QStringLiteral("groups"), groupsJson(groups, true)},
        CPermCtl::timeField(QStringLiteral("lastLogin"), lastLogin),
        {QStringLiteral("faces"), CFaceTemplateJson::list(faces),
         facesText.isEmpty() ? QStringLiteral("-") : facesText.join(QStringLiteral(", "))},
    };
    m_ctl.printRecord(p, record);
    return 0;
}
