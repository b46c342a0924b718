/*
 * Serves the audit verb in three ways: checking an archive file, moving older rows into one, or
 * listing the trail. audit() is the entry and picks the way from the options. A listing turns the
 * options into a filter, reads the entries, has explain() work out one reason for each, and prints
 * both lists side by side by index, as JSON or as tab-separated lines.
 */
#include "CAuditVerbs.h"

#include "CAuditArchive.h"
#include "CAuditTrail.h"
#include "CLoginReason.h"
#include "CPermStore.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

using tqm_service::CAuditArchive;
using tqm_service::CAuditTrail;
using tqm_service::SAuditEntry;
using tqm_service::SAuditFilter;
using tqm_service::SPermUser;

namespace {

// Fits an int, so the cast of the checked limit in audit() loses nothing.
const qint64 kMaxLimit = 1000000;

// A name whose recorded length exceeds the bytes kept is marked as cut: 64 bytes kept of a
// 300-byte name print as those 64 followed by ...(300 bytes).
QString userText(const SAuditEntry &e)
{
    QString name = printable(e.userName);
    if (e.nameLength > e.userName.size())
        name += QStringLiteral("...(%1 bytes)").arg(e.nameLength);
    return name;
}

} // namespace

CAuditVerbs::CAuditVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

// The table is built at the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<CPermCtl::SVerb> &CAuditVerbs::verbs()
{
    static const std::vector<CPermCtl::SVerb> table = {
        {"audit", "[FILE]",
         "Show the audit trail (logins and administrative changes), oldest first; or archive its older rows to FILE, "
         "or check such a file.",
         0, 1,
         CPermCtl::handler(&CAuditVerbs::audit),
         {{"limit", "N", "Show the newest N entries that pass the filters (default 100)."},
          {"user", "NAME",
           "Only the entries of the user NAME (as entered at a login, the account a login resolved to, or the account "
           "changed)."},
          {"action", "ACTION", "Only the entries of ACTION (login, check, add-user, lock, ...)."},
          {"by", "OSUSER", "Only the administrative changes made by the operating-system user OSUSER."},
          {"since", "TIME",
           "Only entries at or after TIME (local: YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS], today, yesterday, or -7d, "
           "-12h, ...)."},
          {"until", "TIME", "Only entries before TIME; a date alone means the end of that day."},
          {"failed", nullptr, "Only refused logins, password checks and identifications."},
          {"archive-before", "TIME",
           "Write the entries before TIME (a date alone: its start) to the new file FILE as JSON lines with a digest "
           "chain, then remove them from the store, in one transaction."},
          {"verify", "FILE", "Check an archive written by --archive-before: every line, the chain and the end."},
          CPermCtl::kJson},
         "permctl audit --failed --since -7d"},
    };
    return table;
}

int CAuditVerbs::audit(QCommandLineParser &p)
{
    // The two file modes come before the filters are read, so --user, --since and the like have no
    // effect on them. With both options given, --verify wins.
    if (p.isSet(QStringLiteral("verify")))
        return verify(p);
    if (p.isSet(QStringLiteral("archive-before")))
        return archive(p);
    // The verb itself is the first positional argument, so a second one is a FILE.
    if (p.positionalArguments().size() > 1)
        return m_ctl.fail(QStringLiteral("audit takes FILE only with --archive-before"), 2);
    SAuditFilter filter;
    // Starts from the filter's own limit and is a qint64 because number() works on that type; a
    // non-zero result from it ends the verb.
    qint64 limit = filter.limit;
    if (const int failed = m_ctl.number(p, "limit", 1, kMaxLimit, limit))
        return failed;
    filter.limit = int(limit);
    filter.userName = p.value(QStringLiteral("user")).toLocal8Bit();
    filter.action = p.value(QStringLiteral("action"));
    filter.actor = p.value(QStringLiteral("by"));
    for (const char *option : {"since", "until"}) {
        const QString name = QLatin1String(option);
        if (!p.isSet(name))
            continue;
        // The flag makes a date alone mean the end of its day for --until and the start for
        // --since. The parsed seconds become the filter's milliseconds: 1700000000 is stored as
        // 1700000000000.
        const bool until = name == QLatin1String("until");
        qint64 seconds = 0;
        if (!CPermCtl::parseTime(p.value(name), until, seconds))
            return m_ctl.fail(QStringLiteral("--%1 wants a local time: %2").arg(name, CPermCtl::timeForms()), 2);
        (until ? filter.untilMs : filter.sinceMs) = seconds * 1000;
    }
    filter.failedOnly = p.isSet(QStringLiteral("failed"));
    QVector<SAuditEntry> entries;
    QStringList reasons;
    // explain() runs only after a successful read, and a store failure in either one ends the verb
    // before anything is printed.
    if (!CAuditTrail(m_store).read(filter, entries) || !explain(entries, reasons))
        return m_ctl.storeFailed();
    if (CPermCtl::wantsJson(p)) {
        QJsonArray list;
        for (int i = 0; i < entries.size(); ++i) {
            const SAuditEntry &e = entries.at(i);
            // Times are written in UTC. An empty reason or a last time of 0 becomes null here,
            // where the table prints a dash; an entry with user id 0 has a null account.
            list.append(QJsonObject{
                {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(e.atMs, Qt::UTC).toString(Qt::ISODateWithMs)},
                {QStringLiteral("by"), e.actor},
                {QStringLiteral("station"), e.station},
                {QStringLiteral("user"), jsonBytes(e.userName)},
                {QStringLiteral("userLength"), e.nameLength},
                {QStringLiteral("account"), e.userId ? QJsonValue(e.loginName) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("action"), e.action},
                {QStringLiteral("code"), e.code},
                {QStringLiteral("reason"), reasons.at(i).isEmpty() ? QJsonValue(QJsonValue::Null) : reasons.at(i)},
                {QStringLiteral("note"), jsonBytes(e.note)},
                {QStringLiteral("count"), e.count},
                {QStringLiteral("lastTime"), e.lastMs ? QJsonValue(QDateTime::fromMSecsSinceEpoch(e.lastMs, Qt::UTC)
                                                                       .toString(Qt::ISODateWithMs))
                                                      : QJsonValue(QJsonValue::Null)}});
        }
        m_ctl.printJson(list);
        return 0;
    }
    // The heading is printed even when no entry passes the filters.
    out() << "time\tby\tstation\tuser\taction\tcode\treason\tnote\tcount\tlast\n";
    for (int i = 0; i < entries.size(); ++i) {
        const SAuditEntry &e = entries.at(i);
        out() << timeTextMs(e.atMs) << '\t' << (e.actor.isEmpty() ? QStringLiteral("-") : printable(e.actor.toUtf8()))
              << '\t' << printable(e.station.toUtf8()) << '\t' << userText(e) << '\t'
              << printable(e.action.toUtf8()) << '\t' << e.code << '\t'
              << (reasons.at(i).isEmpty() ? QStringLiteral("-") : reasons.at(i)) << '\t' << printable(e.note) << '\t'
              << e.count << '\t' << (e.lastMs ? timeTextMs(e.lastMs) : QStringLiteral("-"))
              << '\n';
    }
    return 0;
}

// Appends exactly one reason per entry, in the same order, which the index access in audit()
// relies on. On a store failure it returns false with the list incomplete.
bool CAuditVerbs::explain(const QVector<SAuditEntry> &entries, QStringList &reasons)
{
    // Only a lock's end and disabled or expired need the account: each one
    // is read once, however many of its rows are shown.
    QHash<qint64, SPermUser> accounts;
    // An id missing here has not been looked up yet; false means that it was, without finding the
    // row's account, so it is not read again.
    QHash<qint64, bool> found;
    reasons.clear();
    for (const SAuditEntry &e : entries) {
        const bool needsAccount = e.userId != 0 && (e.code == -1012 || e.code == -1013);
        // Three rows of user 7 with code -1012 cause one read, at the first of them; a row with
        // user id 0 or another code causes none.
        if (needsAccount && !found.contains(e.userId)) {
            bool exists = false;
            SPermUser user;
            if (!m_store.userByLogin(e.loginName, exists, user))
                return false;
            // The login may name another account since: only the same id is
            // the row's account.
            found.insert(e.userId, exists && user.id == e.userId);
            // Stored even when the account did not match; the entry in found keeps it from being
            // used.
            accounts.insert(e.userId, user);
        }
        const bool known = needsAccount && found.value(e.userId);
        // The account is looked up only when known is true, so the [] meets an existing key and
        // adds no empty account.
        reasons << CLoginReason::ofEntry(e, known ? &accounts[e.userId] : nullptr);
    }
    return true;
}

int CAuditVerbs::archive(QCommandLineParser &p)
{
    // In seconds, as parseTime() gives it; the archive takes milliseconds. The false makes a date
    // alone mean the start of its day, so that day's own entries stay in the store.
    qint64 before = 0;
    if (!CPermCtl::parseTime(p.value(QStringLiteral("archive-before")), false, before))
        return m_ctl.fail(QStringLiteral("--archive-before wants a local time: %1").arg(CPermCtl::timeForms()), 2);
    // Exactly two: the verb at 0 and the file to write at 1.
    if (p.positionalArguments().size() != 2)
        return m_ctl.fail(QStringLiteral("--archive-before wants the file to write: audit --archive-before TIME FILE"),
                          2);
    CAuditArchive::SResult result;
    if (!CAuditArchive(m_store, m_ctl.actor()).archive(before * 1000, p.positionalArguments().at(1), result))
        return m_ctl.fail(QStringLiteral("nothing removed: %1").arg(result.error));
    // Reached only when the archive call succeeded, so the line can state the removal as done.
    out() << "archived " << result.rows << " row(s) to " << printable(p.positionalArguments().at(1).toUtf8())
          << " and removed them from the store; last digest " << result.lastDigest << '\n';
    return 0;
}

int CAuditVerbs::verify(QCommandLineParser &p)
{
    // The check is a static call on the file alone and reads nothing from the store. Its result
    // carries either the error text or the row count and last digest printed below.
    CAuditArchive::SResult result;
    if (!CAuditArchive::verify(p.value(QStringLiteral("verify")), result))
        return m_ctl.fail(printable(result.error.toUtf8()));
    out() << printable(p.value(QStringLiteral("verify")).toUtf8()) << ": " << result.rows
          << " row(s), chain intact, last digest " << result.lastDigest << '\n';
    return 0;
}
