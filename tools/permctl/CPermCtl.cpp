#include "CPermCtl.h"

#include "CFaceTerminal.h"
#include "CPasswordHasher.h"
#include "CPermMngService.h"
#include "CPermStore.h"
#include "CTerminal.h"
#include "CTerminalScript.h"

#include "pub_utility_api/CPrintableText.h"

#include <sodium.h>

#include <QCommandLineParser>
#include <QDateTime>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>

using tqm_service::CPasswordHasher;
using tqm_service::CPermMngService;
using tqm_service::CPermProfile;
using tqm_service::CPermStore;
using tqm_service::SAuditEntry;
using tqm_service::SPermGroup;
using tqm_service::SPermUser;

namespace {

const CPermCtl::SOption kPasswordStdin = {"password-stdin", nullptr,
                                "Read the password as the first line of standard input."};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Text from users and the audit trail may hold anything: it is shown escaped,
// so one entry stays one line and sends the terminal no control sequence.
QString printable(const QByteArray &bytes)
{
    return QString::fromStdString(
        tqm_public::CPrintableText::escape(bytes.toStdString(), tqm_public::CPrintableText::Encoding::Utf8));
}

QString timeText(qint64 seconds)
{
    return seconds ? QDateTime::fromSecsSinceEpoch(seconds).toString(Qt::ISODate) : QStringLiteral("-");
}

// The service takes names in the local 8-bit encoding and no longer than this.
bool nameFits(const QString &name)
{
    return std::size_t(name.toLocal8Bit().size()) <= CPermMngService::kMaxNameBytes;
}

bool parseGroupId(const QString &text, int &id)
{
    bool ok = false;
    id = text.toInt(&ok);
    return ok && id > 0;
}

} // namespace

CPermCtl::CPermCtl() = default;
CPermCtl::~CPermCtl() = default;

const std::vector<CPermCtl::SVerb> &CPermCtl::verbs()
{
    static const std::vector<CPermCtl::SVerb> table = {
        {"init", "", "Create the store, or bring its schema up to date.", 0, 0, &CPermCtl::initStore, {}},
        {"add-user", "LOGIN", "Add a user and set the password (no-echo prompt, or --password-stdin).", 1, 1,
         &CPermCtl::addUser,
         {{"display", "NAME", "Display name, also accepted at login when no login name matches."},
          kPasswordStdin,
          {"no-password", nullptr, "Add the user without a password: nobody can log in as it yet."}}},
        {"passwd", "LOGIN", "Set a user's password (no-echo prompt, or --password-stdin).", 1, 1, &CPermCtl::setPassword,
         {kPasswordStdin}},
        {"remove-user", "LOGIN", "Remove a user with its memberships and sessions.", 1, 1, &CPermCtl::removeUser, {}},
        {"disable", "LOGIN", "Disable a user: logins answer that the user has expired.", 1, 1, &CPermCtl::disable, {}},
        {"enable", "LOGIN", "Enable a disabled user again.", 1, 1, &CPermCtl::enable, {}},
        {"display-name", "LOGIN NAME", "Set a user's display name (an empty NAME clears it).", 2, 2, &CPermCtl::setDisplay, {}},
        {"lock", "LOGIN", "Lock a user until unlocked, or for --minutes.", 1, 1, &CPermCtl::lock,
         {{"minutes", "N", "Lock for N minutes instead of until unlocked."}}},
        {"unlock", "LOGIN", "Unlock a user and clear its failure count.", 1, 1, &CPermCtl::unlock, {}},
        {"valid-until", "LOGIN WHEN",
         "Let a user log in until WHEN (local time, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]), or 'never' to lift "
         "the limit.",
         2, 2, &CPermCtl::validUntil, {}},
        {"stations", "LOGIN any|STATION...", "Set the stations where a user may log in: 'any', or a list.", 2, -1,
         &CPermCtl::stations, {}},
        {"users", "", "List the users.", 0, 0, &CPermCtl::listUsers, {}},
        {"add-group", "ID NAME", "Add a user group with a positive id.", 2, 2, &CPermCtl::addGroup,
         {{"permissions", "LIST", "Comma-separated permissions, e.g. login."}}},
        {"group-permissions", "ID [PERMISSION...]", "Replace a group's permissions ('login' allows logging in).",
         1, -1, &CPermCtl::groupPermissions, {}},
        {"remove-group", "ID", "Remove a group and its memberships.", 1, 1, &CPermCtl::removeGroup, {}},
        {"groups", "", "List the groups with their permissions.", 0, 0, &CPermCtl::listGroups, {}},
        {"join", "LOGIN ID", "Make a user a member of a group.", 2, 2, &CPermCtl::join, {}},
        {"leave", "LOGIN ID", "Remove a user from a group.", 2, 2, &CPermCtl::leave, {}},
        {"audit", "", "Show the audit trail, oldest first.", 0, 0, &CPermCtl::audit,
         {{"limit", "N", "Show the newest N entries (default 100)."}}},
        {"terminal", "[USER]",
         "Simulate a face terminal: serve this station's identification requests with a set answer.", 0, 1,
         &CPermCtl::terminal,
         {{"user", "NAME", "Identify the login name NAME (the same as giving USER)."},
          {"picture", "FILE", "Send the picture in FILE with an identification."},
          {"device", "TAG", "The terminal's device tag (default face-sim)."},
          {"no-match", "TEXT", "Answer that no face matched, with TEXT (may be empty)."},
          {"fault", "TEXT", "Answer that identification could not be carried out, with TEXT."},
          {"script", "FILE",
           "Answer from FILE, one answer per request and line: 'user NAME', 'no-match [TEXT]' or 'fault [TEXT]', "
           "each optionally with delay=MS, device=TAG, picture=FILE after the word; stop after the last line."},
          {"delay", "MS", "Answer MS milliseconds after claiming a request (default 0)."},
          {"once", nullptr, "Serve one request, then stop."},
          {"count", "N", "Serve N requests, then stop (default: until SIGINT or SIGTERM)."},
          {"station", "NAME", "Serve station NAME instead of this station ([station] name of the settings)."},
          {"interval", "MS", "Look for requests every MS milliseconds (default 100)."}}},
    };
    return table;
}

int CPermCtl::run(const QStringList &args)
{
    const QCommandLineOption profileOption(QStringLiteral("profile"),
                                           QStringLiteral("Service profile of the settings (default: base)."),
                                           QStringLiteral("NAME"), QLatin1String(CPermProfile::kBaseName));

    QCommandLineParser top;
    top.setApplicationDescription(QStringLiteral("Administers the permission store of the product home "
                                                 "(TQM_PRODUCT_HOME)."));
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help = top.addHelpOption();
    top.addOption(profileOption);
    top.addPositionalArgument(QStringLiteral("verb"), QStringLiteral("What to do; 'permctl VERB --help' tells more."),
                              QStringLiteral("VERB [ARGS]"));
    if (!top.parse(args))
        return fail(top.errorText(), 2);
    QString overview = top.helpText() + QStringLiteral("\nVerbs:\n");
    for (const SVerb &verb : verbs())
        overview += QStringLiteral("  %1 %2\n      %3\n")
                        .arg(QLatin1String(verb.name), QLatin1String(verb.syntax), QLatin1String(verb.summary));
    if (top.isSet(help)) {
        out() << overview;
        return 0;
    }
    const QStringList rest = top.positionalArguments();
    if (rest.isEmpty()) {
        err() << overview;
        return 2;
    }
    const SVerb *verb = nullptr;
    for (const SVerb &candidate : verbs()) {
        if (rest.first() == QLatin1String(candidate.name))
            verb = &candidate;
    }
    if (!verb)
        return fail(QStringLiteral("unknown verb '%1'; see permctl --help").arg(rest.first()), 2);

    QCommandLineParser p;
    p.setApplicationDescription(QLatin1String(verb->summary));
    const QCommandLineOption verbHelp = p.addHelpOption();
    p.addOption(profileOption);
    for (const CPermCtl::SOption &o : verb->options) {
        p.addOption(o.valueName ? QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description),
                                                     QLatin1String(o.valueName))
                                : QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description)));
    }
    p.addPositionalArgument(QLatin1String(verb->name), QLatin1String(verb->summary),
                            QStringLiteral("%1 %2").arg(QLatin1String(verb->name), QLatin1String(verb->syntax)));
    if (!p.parse(QStringList{args.first()} + rest))
        return fail(QStringLiteral("%1: %2").arg(QLatin1String(verb->name), p.errorText()), 2);
    if (p.isSet(verbHelp)) {
        out() << p.helpText();
        return 0;
    }
    const int count = p.positionalArguments().size() - 1;
    if (count < verb->minArgs || (verb->maxArgs >= 0 && count > verb->maxArgs))
        return fail(QStringLiteral("usage: permctl %1 %2")
                        .arg(QLatin1String(verb->name), QLatin1String(verb->syntax)),
                    2);

    m_profile = p.isSet(profileOption) ? p.value(profileOption) : top.value(profileOption);
    if (!CPermProfile::exists(m_profile))
        return fail(QStringLiteral("no service profile '%1' in the settings").arg(m_profile));
    if (!openStore())
        return storeFailed();
    return (this->*verb->handler)(p);
}

bool CPermCtl::openStore()
{
    m_store.reset(new CPermStore(m_profile, QStringLiteral("permctl")));
    return m_store->open();
}

int CPermCtl::fail(const QString &message, int code)
{
    err() << "permctl: " << message << '\n';
    err().flush();
    return code;
}

int CPermCtl::storeFailed()
{
    return fail(QStringLiteral("store of profile '%1': %2").arg(m_profile, m_store->lastError()));
}

bool CPermCtl::findUser(const QString &login, SPermUser &user)
{
    bool found = false;
    if (!m_store->userByLogin(login, found, user)) {
        storeFailed();
        return false;
    }
    if (!found)
        fail(QStringLiteral("no user '%1'").arg(login));
    return found;
}

int CPermCtl::changeUser(QCommandLineParser &p, const std::function<bool(const SPermUser &)> &change)
{
    SPermUser user;
    if (!findUser(p.positionalArguments().at(1), user))
        return 1;
    return change(user) ? 0 : storeFailed();
}

int CPermCtl::existingGroup(const QString &text, int &id)
{
    if (!parseGroupId(text, id))
        return fail(QStringLiteral("a group id is a positive number"), 2);
    bool exists = false;
    if (!groupExists(id, exists))
        return storeFailed();
    return exists ? 0 : fail(QStringLiteral("no group %1").arg(id));
}

bool CPermCtl::groupExists(int id, bool &exists)
{
    QVector<SPermGroup> all;
    if (!m_store->groups(all))
        return false;
    exists = std::any_of(all.cbegin(), all.cend(), [id](const SPermGroup &g) { return g.id == id; });
    return true;
}

bool CPermCtl::readPassword(bool fromStdin, std::string &password)
{
    if (fromStdin) {
        if (!CTerminal::readLine(password)) {
            fail(QStringLiteral("no password on standard input"));
            return false;
        }
    } else {
        if (!CTerminal::stdinIsTerminal()) {
            fail(QStringLiteral("standard input is not a terminal: use --password-stdin"));
            return false;
        }
        std::string again;
        const bool read = CTerminal::readHidden("Password: ", password)
            && CTerminal::readHidden("Password again: ", again);
        const bool same = read && again == password;
        sodium_memzero(&again[0], again.size());
        if (!same) {
            fail(read ? QStringLiteral("the passwords differ") : QStringLiteral("no password entered"));
            return false;
        }
    }
    if (password.empty()) {
        fail(QStringLiteral("the password is empty"));
        return false;
    }
    if (password.size() > CPasswordHasher::kMaxPasswordBytes) {
        fail(QStringLiteral("the password is longer than %1 bytes").arg(CPasswordHasher::kMaxPasswordBytes));
        return false;
    }
    return true;
}

bool CPermCtl::hashPassword(bool fromStdin, QByteArray &hash)
{
    std::string password;
    if (!readPassword(fromStdin, password))
        return false;
    const CPermProfile &profile = m_store->profile();
    hash = CPasswordHasher(profile.hashMemoryBytes, profile.hashIterations).hash(password);
    sodium_memzero(&password[0], password.size());
    if (hash.isEmpty()) {
        fail(QStringLiteral("the password could not be hashed"));
        return false;
    }
    return true;
}

bool CPermCtl::storePassword(const SPermUser &user, bool fromStdin)
{
    QByteArray hash;
    if (!hashPassword(fromStdin, hash))
        return false;
    if (!m_store->setPasswordHash(user.id, hash)) {
        storeFailed();
        return false;
    }
    return true;
}

int CPermCtl::initStore(QCommandLineParser &)
{
    const CPermProfile &profile = m_store->profile();
    const QString where = profile.backend == CPermProfile::Backend::Postgres
        ? QStringLiteral("PostgreSQL database %1 on %2:%3").arg(profile.pgDatabase, profile.pgHost).arg(profile.pgPort)
        : profile.sqliteFile;
    out() << "store ready, schema version " << m_store->schemaVersion() << ": " << where << '\n';
    return 0;
}

int CPermCtl::addUser(QCommandLineParser &p)
{
    const QString login = p.positionalArguments().at(1);
    if (login.isEmpty() || login.contains(QChar(0)))
        return fail(QStringLiteral("a login name must not be empty"), 2);
    if (!nameFits(login) || !nameFits(p.value(QStringLiteral("display"))))
        return fail(QStringLiteral("a name has at most %1 bytes").arg(CPermMngService::kMaxNameBytes), 2);
    const bool noPassword = p.isSet(QStringLiteral("no-password"));
    const bool fromStdin = p.isSet(QStringLiteral("password-stdin"));
    if (noPassword && fromStdin)
        return fail(QStringLiteral("--no-password and --password-stdin exclude each other"), 2);
    bool exists = false;
    SPermUser user;
    if (!m_store->userByLogin(login, exists, user))
        return storeFailed();
    if (exists)
        return fail(QStringLiteral("user '%1' exists already").arg(login));
    QByteArray hash;
    // Hash before adding, so that a refused password leaves no user behind.
    if (!noPassword && !hashPassword(fromStdin, hash))
        return 1;
    // One transaction, so that a user is never left without the password
    // asked for.
    if (!m_store->transact([&] {
            return m_store->addUser(login, p.value(QStringLiteral("display")), QDateTime::currentSecsSinceEpoch())
                && m_store->userByLogin(login, exists, user)
                && (noPassword || m_store->setPasswordHash(user.id, hash));
        }))
        return storeFailed();
    out() << "added user " << login << '\n';
    return 0;
}

int CPermCtl::setPassword(QCommandLineParser &p)
{
    SPermUser user;
    if (!findUser(p.positionalArguments().at(1), user))
        return 1;
    if (!storePassword(user, p.isSet(QStringLiteral("password-stdin"))))
        return 1;
    out() << "password of " << user.loginName << " set\n";
    return 0;
}

int CPermCtl::removeUser(QCommandLineParser &p)
{
    return changeUser(p, [this](const SPermUser &user) { return m_store->removeUser(user.id); });
}

int CPermCtl::disable(QCommandLineParser &p)
{
    return changeUser(p, [this](const SPermUser &user) { return m_store->setDisabled(user.id, true); });
}

int CPermCtl::enable(QCommandLineParser &p)
{
    return changeUser(p, [this](const SPermUser &user) { return m_store->setDisabled(user.id, false); });
}

int CPermCtl::setDisplay(QCommandLineParser &p)
{
    if (!nameFits(p.positionalArguments().at(2)))
        return fail(QStringLiteral("a name has at most %1 bytes").arg(CPermMngService::kMaxNameBytes), 2);
    const QString display = p.positionalArguments().at(2);
    return changeUser(p, [&](const SPermUser &user) { return m_store->setDisplayName(user.id, display); });
}

int CPermCtl::lock(QCommandLineParser &p)
{
    qint64 until = 0;
    if (p.isSet(QStringLiteral("minutes"))) {
        bool ok = false;
        const qint64 minutes = p.value(QStringLiteral("minutes")).toLongLong(&ok);
        if (!ok || minutes <= 0 || minutes > 100LL * 366 * 24 * 60)
            return fail(QStringLiteral("--minutes wants a positive number of minutes"), 2);
        until = QDateTime::currentSecsSinceEpoch() + minutes * 60;
    }
    return changeUser(p, [&](const SPermUser &user) { return m_store->lockUser(user.id, until); });
}

int CPermCtl::unlock(QCommandLineParser &p)
{
    return changeUser(p, [this](const SPermUser &user) { return m_store->unlockUser(user.id); });
}

int CPermCtl::validUntil(QCommandLineParser &p)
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
            return fail(QStringLiteral("'%1' is neither a date, a date and time, nor 'never'").arg(when), 2);
        until = time.toSecsSinceEpoch();
    }
    return changeUser(p, [&](const SPermUser &user) { return m_store->setValidUntil(user.id, until); });
}

int CPermCtl::stations(QCommandLineParser &p)
{
    const QStringList list = p.positionalArguments().mid(2);
    const bool any = list == QStringList{QStringLiteral("any")};
    if (!any && list.contains(QStringLiteral("any")))
        return fail(QStringLiteral("'any' stands alone"), 2);
    return changeUser(p, [&](const SPermUser &user) {
        return m_store->setStations(user.id, any, any ? QStringList() : list);
    });
}

int CPermCtl::listUsers(QCommandLineParser &)
{
    QVector<SPermUser> all;
    if (!m_store->users(all))
        return storeFailed();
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
        if (!m_store->userGroups(u.id, groups))
            return storeFailed();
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

int CPermCtl::addGroup(QCommandLineParser &p)
{
    int id = 0;
    if (!parseGroupId(p.positionalArguments().at(1), id))
        return fail(QStringLiteral("a group id is a positive number"), 2);
    const QString name = p.positionalArguments().at(2);
    if (name.isEmpty())
        return fail(QStringLiteral("a group name must not be empty"), 2);
    bool exists = false;
    if (!groupExists(id, exists))
        return storeFailed();
    if (exists)
        return fail(QStringLiteral("group %1 exists already").arg(id));
    const QStringList permissions =
        p.value(QStringLiteral("permissions")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return m_store->addGroup(id, name, permissions) ? 0 : storeFailed();
}

int CPermCtl::groupPermissions(QCommandLineParser &p)
{
    int id = 0;
    if (const int failed = existingGroup(p.positionalArguments().at(1), id))
        return failed;
    return m_store->setGroupPermissions(id, p.positionalArguments().mid(2)) ? 0 : storeFailed();
}

int CPermCtl::removeGroup(QCommandLineParser &p)
{
    int id = 0;
    if (const int failed = existingGroup(p.positionalArguments().at(1), id))
        return failed;
    return m_store->removeGroup(id) ? 0 : storeFailed();
}

int CPermCtl::listGroups(QCommandLineParser &)
{
    QVector<SPermGroup> all;
    if (!m_store->groups(all))
        return storeFailed();
    out() << "id\tname\tpermissions\n";
    for (const SPermGroup &g : all)
        out() << g.id << '\t' << printable(g.name.toUtf8()) << '\t' << g.permissions.join(QLatin1Char(',')) << '\n';
    return 0;
}

int CPermCtl::join(QCommandLineParser &p)
{
    SPermUser user;
    if (!findUser(p.positionalArguments().at(1), user))
        return 1;
    int id = 0;
    if (const int failed = existingGroup(p.positionalArguments().at(2), id))
        return failed;
    QVector<SPermGroup> current;
    if (!m_store->userGroups(user.id, current))
        return storeFailed();
    if (std::any_of(current.cbegin(), current.cend(), [id](const SPermGroup &g) { return g.id == id; }))
        return fail(QStringLiteral("%1 is in group %2 already").arg(user.loginName).arg(id));
    return m_store->addMembership(user.id, id) ? 0 : storeFailed();
}

int CPermCtl::leave(QCommandLineParser &p)
{
    SPermUser user;
    if (!findUser(p.positionalArguments().at(1), user))
        return 1;
    int id = 0;
    if (!parseGroupId(p.positionalArguments().at(2), id))
        return fail(QStringLiteral("a group id is a positive number"), 2);
    QVector<SPermGroup> current;
    if (!m_store->userGroups(user.id, current))
        return storeFailed();
    if (std::none_of(current.cbegin(), current.cend(), [id](const SPermGroup &g) { return g.id == id; }))
        return fail(QStringLiteral("%1 is not in group %2").arg(user.loginName).arg(id));
    return m_store->removeMembership(user.id, id) ? 0 : storeFailed();
}

int CPermCtl::audit(QCommandLineParser &p)
{
    int limit = 100;
    if (p.isSet(QStringLiteral("limit"))) {
        bool ok = false;
        limit = p.value(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit <= 0)
            return fail(QStringLiteral("--limit wants a positive number"), 2);
    }
    QVector<SAuditEntry> entries;
    if (!m_store->audit(limit, entries))
        return storeFailed();
    out() << "time\tstation\tuser\taction\tcode\tnote\n";
    for (const SAuditEntry &e : entries) {
        QString name = printable(e.userName);
        if (e.nameLength > e.userName.size())
            name += QStringLiteral("...(%1 bytes)").arg(e.nameLength);
        out() << QDateTime::fromMSecsSinceEpoch(e.atMs).toString(Qt::ISODateWithMs) << '\t'
              << printable(e.station.toUtf8()) << '\t' << name << '\t' << e.action << '\t' << e.code << '\t'
              << printable(e.note) << '\n';
    }
    return 0;
}

int CPermCtl::terminal(QCommandLineParser &p)
{
    STerminalAnswer defaults;
    defaults.answer.deviceTag = p.isSet(QStringLiteral("device")) ? p.value(QStringLiteral("device"))
                                                                   : QStringLiteral("face-sim");
    if (p.isSet(QStringLiteral("delay"))) {
        bool ok = false;
        defaults.delayMs = p.value(QStringLiteral("delay")).toInt(&ok);
        if (!ok || defaults.delayMs < 0)
            return fail(QStringLiteral("--delay wants milliseconds"), 2);
    }
    const QStringList names = p.positionalArguments().mid(1);
    const bool script = p.isSet(QStringLiteral("script"));
    const int kinds = int(!names.isEmpty()) + int(p.isSet(QStringLiteral("user")))
        + int(p.isSet(QStringLiteral("no-match"))) + int(p.isSet(QStringLiteral("fault"))) + int(script);
    if (kinds != 1)
        return fail(QStringLiteral("terminal: give one of USER, --user, --no-match, --fault or --script"), 2);
    int count = 0;
    if (p.isSet(QStringLiteral("once")) && p.isSet(QStringLiteral("count")))
        return fail(QStringLiteral("--once and --count exclude each other"), 2);
    if (p.isSet(QStringLiteral("once")))
        count = 1;
    if (p.isSet(QStringLiteral("count"))) {
        bool ok = false;
        count = p.value(QStringLiteral("count")).toInt(&ok);
        if (!ok || count <= 0)
            return fail(QStringLiteral("--count wants a positive number"), 2);
    }
    int interval = 100;
    if (p.isSet(QStringLiteral("interval"))) {
        bool ok = false;
        interval = p.value(QStringLiteral("interval")).toInt(&ok);
        if (!ok || interval <= 0 || interval > 60000)
            return fail(QStringLiteral("--interval wants 1 to 60000 milliseconds"), 2);
    }

    QString error;
    if (p.isSet(QStringLiteral("picture"))
        && !CTerminalScript::readPicture(p.value(QStringLiteral("picture")), defaults.answer.image, error))
        return fail(error);
    QVector<STerminalAnswer> answers;
    if (script) {
        if (!CTerminalScript::load(p.value(QStringLiteral("script")), defaults, answers, error))
            return fail(error);
    } else {
        STerminalAnswer a = defaults;
        if (p.isSet(QStringLiteral("no-match")) || p.isSet(QStringLiteral("fault"))) {
            const bool fault = p.isSet(QStringLiteral("fault"));
            a.answer.code = fault ? 3 : 1;
            a.answer.errorText = p.value(fault ? QStringLiteral("fault") : QStringLiteral("no-match"));
            a.answer.image.clear();
        } else {
            a.answer.userName = names.isEmpty() ? p.value(QStringLiteral("user")) : names.first();
            if (a.answer.userName.isEmpty())
                return fail(QStringLiteral("terminal: the user name is empty"), 2);
        }
        answers.append(a);
    }

    const QString station =
        p.isSet(QStringLiteral("station")) ? p.value(QStringLiteral("station")) : m_store->profile().station;
    CFaceTerminal simulator(*m_store, station, answers, out(), err());
    simulator.setCount(count);
    simulator.setStopAfterLast(script && count == 0);
    simulator.setIntervalMs(interval);
    return simulator.run();
}
