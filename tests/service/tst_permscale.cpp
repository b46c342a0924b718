// The store at scale: lists cost the same few statements at 10 users and at
// 20,000, the clean-ups and a user's templates go by an index, and the log
// of face changes names what changed since a number.
#include "CAuditArchive.h"
#include "CConsoleStop.h"
#include "CFaceChanges.h"
#include "CFaceTemplates.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"
#include "CStationList.h"
#include "CStoreCleanup.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using tqm_service::CAuditArchive;
using tqm_service::CFaceChanges;
using tqm_service::CFaceTemplates;
using tqm_service::CPermStore;
using tqm_service::CStationList;
using tqm_service::CStoreCleanup;
using tqm_service::SFaceTemplate;
using tqm_service::SPermGroup;
using tqm_service::SPermUser;

// Exercises the permission store at sizes and in states that unit-sized data would not show, on
// SQLite and, where a test has backend rows, on PostgreSQL. Each test gets a profile from
// seeded(), or from withAudit(), which adds audit rows to a seeded store, and then opens its own
// CPermStore on it. Expected values follow from the arithmetic of the seeding, so a change there
// changes the assertions too. The last two tests run the permctl binary against such a profile, in
// the environment of the shared service home.
class TestPermScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls a slot ending in _data before the slot it is named after, which then runs once
    // per row that the first one added.
    void lists_data();
    void lists();
    void plans_data();
    void plans();
    void faceChanges_data();
    void faceChanges();
    void retention_data();
    void retention();
    void archive_data();
    void archive();
    void tampered_data();
    void tampered();
    void permctl();
    void terminalCleansUp();

private:
    // A store of backend with audit rows at 1000, 2000, ... count * 1000 ms.
    QString withAudit(const QString &backend, int count);
    // permctl's exit code on the profile's store, with its output in out.
    int permctl(const QString &profile, const QStringList &args, QByteArray &out);

    // A new store of backend with users users, each allowed at two stations
    // and member of one of two groups; empty when it cannot be made.
    QString seeded(const QString &backend, int users);

    // Declared before m_home, which is constructed from it; members are destroyed in reverse
    // order, so the home goes first and the server object outlives it.
    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
};

void TestPermScale::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

// User i gets the stations st-a and st-(i % 7) and the group 1 + i % 2. User 10, for example, is
// allowed at st-a and st-3 and belongs to group 1, while user 7 has st-a and st-0 and group 2. The
// assertions in lists() repeat this arithmetic.
QString TestPermScale::seeded(const QString &backend, int users)
{
    const QString profile = m_home->addProfile(backend);
    if (profile.isEmpty())
        return profile;
    // The recursive query yields the numbers 1 to users. Its first row does not depend on the
    // limit, so even a count of 0 would seed one user.
    CPermStore store(profile, QStringLiteral("seed"));
    // Set-based, so that seeding 20,000 users is one statement per table.
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                                           " WHERE i < %1) ")
                                .arg(users);
    // The chain stops at the first failure, which keeps lastError() about the statement that
    // failed. Groups and users come before the memberships and stations that refer to them.
    const bool ok = store.open() && store.addGroup(1, QStringLiteral("ops"), {QStringLiteral("a"), QStringLiteral("b")})
        && store.addGroup(2, QStringLiteral("eng"), {QStringLiteral("c")})
        && store.run(QStringLiteral("INSERT INTO users (id, login_name, any_station, created_at) ") + numbers
                     + QStringLiteral("SELECT i, 'u' || i, 0, 0 FROM n"))
        && store.run(QStringLiteral("INSERT INTO user_stations (user_id, station) ") + numbers
                     + QStringLiteral("SELECT i, 'st-a' FROM n UNION ALL SELECT i, 'st-' || (i % 7) FROM n"))
        && store.run(QStringLiteral("INSERT INTO memberships (user_id, group_id) ") + numbers
                     + QStringLiteral("SELECT i, 1 + i % 2 FROM n"));
    if (!ok)
        qWarning("seed: %s", qPrintable(store.lastError()));
    return ok ? profile : QString();
}

void TestPermScale::lists_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("users");
    // Both sizes run on both backends, with the same expected statement counts, so a query per
    // user would show up at once.
    for (const char *backend : {"sqlite", "postgres"}) {
        for (int users : {10, 20000})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2 users").arg(QLatin1String(backend)).arg(users)))
                << QString::fromLatin1(backend) << users;
    }
}

// The statements counted are those of the list alone, on an open store.
void TestPermScale::lists()
{
    QFETCH(QString, backend);
    QFETCH(int, users);
    const QString profile = seeded(backend, users);
    // Only a missing PostgreSQL profile is passed to BI_REQUIRE_PG; for SQLite an empty profile is
    // a plain failure of the check below.
    if (profile.isEmpty() && backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    CPermStore store(profile, QStringLiteral("lists"));
    QVERIFY(store.open());

    QVector<SPermUser> all;
    // The counter runs on for the life of the store, so each list is measured as the difference
    // from a value taken just before it.
    quint64 before = store.statementsRun();
    QVERIFY(store.users(all));
    // Three statements must do for users, stations and groups with their permissions together,
    // whether 10 or 20,000 users are read.
    QCOMPARE(store.statementsRun() - before, quint64(3));
    QCOMPARE(all.size(), users);
    // Samples the first, middle and last user: 1, 5 and 10 in the small store, 1, 10000 and 20000
    // in the large one. Indexing with i - 1 also checks that the list is ordered by id, since
    // ordering by login name would put u10 straight after u1.
    for (const int i : {1, users / 2, users}) {
        const SPermUser &u = all[i - 1];
        QCOMPARE(u.loginName, QStringLiteral("u%1").arg(i));
        QStringList stations{QStringLiteral("st-a"), QStringLiteral("st-%1").arg(i % 7)};
        // The list is expected in sorted order, where a digit precedes a letter: st-3 comes before
        // st-a.
        stations.sort();
        QCOMPARE(u.stations, stations);
        QCOMPARE(u.groups.size(), 1);
        QCOMPARE(u.groups.first().id, 1 + i % 2);
        const QStringList permissions = u.groups.first().id == 1
            ? QStringList{QStringLiteral("a"), QStringLiteral("b")}
            : QStringList{QStringLiteral("c")};
        QCOMPARE(u.groups.first().permissions, permissions);
    }

    QVector<SPermGroup> groups;
    before = store.statementsRun();
    QVERIFY(store.groups(groups));
    QCOMPARE(store.statementsRun() - before, quint64(2));
    QCOMPARE(groups.size(), 2);
    // Two permissions identify group 1, ops, as the first entry; ordered by name, eng with its
    // single permission would lead.
    QCOMPARE(groups.first().permissions.size(), 2);

    QVector<tqm_service::SStationInfo> stations;
    before = store.statementsRun();
    QVERIFY(CStationList(store).list(0, QStringLiteral("st-a"), stations));
    QCOMPARE(store.statementsRun() - before, quint64(4));
    QCOMPARE(stations.first().name, QStringLiteral("st-0"));
    // Only users whose id is a multiple of 7 are allowed at st-0, which gives 10 / 7 = 1 and 20000
    // / 7 = 2857 in integer division. Seeding sets any_station to 0, so no other user adds to the
    // count.
    QCOMPARE(stations.first().allowedUsers, users / 7);
}

// Each row pairs a statement with the index its plan must name. Renaming an index in the schema,
// or dropping it, has to be matched here.
void TestPermScale::plans_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("index");
    QTest::newRow("a user's templates") << QStringLiteral("DELETE FROM face_templates WHERE user_id = 5")
                                        << QStringLiteral("face_templates_user");
    QTest::newRow("one-time passwords of a station")
        << QStringLiteral("DELETE FROM one_time_passwords WHERE station = 'st-a' AND expires_at < 100")
        << QStringLiteral("one_time_passwords_station_expiry");
    QTest::newRow("expired one-time passwords")
        << QStringLiteral("DELETE FROM one_time_passwords WHERE expires_at < 100")
        << QStringLiteral("one_time_passwords_expiry");
    QTest::newRow("requests of a station")
        << QStringLiteral("DELETE FROM identify_requests WHERE station = 'st-a' AND created_at < 100")
        << QStringLiteral("identify_requests_station_created");
    QTest::newRow("expired requests") << QStringLiteral("DELETE FROM identify_requests WHERE expires_at < 100")
                                      << QStringLiteral("identify_requests_expiry");
    QTest::newRow("audit before a time") << QStringLiteral("SELECT id FROM audit WHERE at_ms < 100 ORDER BY at_ms")
                                         << QStringLiteral("audit_at");
}

// SQLite's plans: PostgreSQL's planner chooses by the size of the table, so a
// test store would show a scan where a large one uses the same index.
void TestPermScale::plans()
{
    QFETCH(QString, statement);
    QFETCH(QString, index);
    // Static, so the store is seeded once for all rows. Sharing it works because the statements
    // are explained and not executed: the DELETEs leave the data as it was.
    static const QString profile = seeded(QStringLiteral("sqlite"), 100);
    QVERIFY(!profile.isEmpty());
    CPermStore store(profile, QStringLiteral("plans"));
    QVERIFY(store.open());
    QString plan;
    QVERIFY(store.query(QStringLiteral("EXPLAIN QUERY PLAN ") + statement, {}, [&](QSqlQuery &q) {
        // SQLite returns one row per step of the plan, with the readable description in the fourth
        // column, hence value(3). All steps are joined so that the index may appear in whichever
        // step uses it.
        while (q.next())
            plan += q.value(3).toString() + QLatin1Char('\n');
    }));
    QVERIFY2(plan.contains(index), qPrintable(plan));
}

void TestPermScale::faceChanges_data()
{
    CServiceHome::backendRows();
}

// Follows the change log through numbered entries. Enrolling user 1, disabling user 2, giving user
// 3 other stations, setting the validity of user 1 and removing user 2 make entries 1 to 5 in that
// order. The calls must keep this order, as the later queries ask for what follows a particular
// number.
void TestPermScale::faceChanges()
{
    QFETCH(QString, backend);
    const QString profile = seeded(backend, 3);
    if (profile.isEmpty() && backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    CPermStore store(profile, QStringLiteral("changes"));
    QVERIFY(store.open());
    CFaceChanges changes(store);
    // Starts at -1 so that the 0 expected below must have been set by latest(). Seeding inserts
    // its rows directly and leaves the log empty.
    qint64 start = -1;
    QVERIFY(changes.latest(start));
    QCOMPARE(start, 0LL);

    SFaceTemplate t;
    t.model = QStringLiteral("m");
    // The content of the descriptor does not matter here, but its length is set to kDimensions.
    t.descriptor = QVector<float>(CFaceTemplates::kDimensions, 0.5f);
    bool limit = false;
    int removed = 0;
    QVERIFY(CFaceTemplates(store).enrol(1, QStringLiteral("u1"), {t}, 5, 0, limit));
    QVERIFY(store.setDisabled(2, true));
    QVERIFY(store.setStations(3, true, {}));
    QVERIFY(store.setValidUntil(1, 0));
    QVERIFY(CFaceTemplates(store).remove(3, QStringLiteral("u3"), 0, removed));
    QCOMPARE(removed, 0); // nothing removed, nothing logged
    QVERIFY(store.removeUser(2));

    QVector<qint64> users;
    qint64 newest = 0;
    bool complete = false;
    QVERIFY(changes.since(start, users, newest, complete));
    QVERIFY(complete);
    QCOMPARE(newest, 5LL);
    // Five entries name three users: a user with several changes is reported once.
    QCOMPARE(users, (QVector<qint64>{1, 2, 3}));
    QVERIFY(changes.since(3, users, newest, complete));
    // The number given is exclusive: after 3 come entry 4 for user 1 and entry 5 for user 2.
    QCOMPARE(users, (QVector<qint64>{1, 2}));
    QVERIFY(changes.since(newest, users, newest, complete));
    QVERIFY(complete);
    // The vector still held two ids from the call before, so this also shows that since() replaces
    // its content.
    QVERIFY(users.isEmpty());

    // Once cleaned up, the log no longer reaches back: read everything anew.
    int pruned = 0;
    // The limit lies one second ahead because the entries were written moments ago, possibly
    // within the current second, and must all fall before it.
    QVERIFY(changes.prune(QDateTime::currentSecsSinceEpoch() + 1, pruned));
    QCOMPARE(pruned, 5);
    QVERIFY(store.setDisabled(1, true));
    QVERIFY(changes.since(3, users, newest, complete));
    // Entries 4 and 5 are gone, so a reader that stopped at 3 has missed something and is told so
    // through complete, although the call itself succeeds.
    QVERIFY(!complete);
    // Numbering goes on after a clean-up and does not start again; a reader's remembered number
    // would otherwise point at the wrong entry.
    QCOMPARE(newest, 6LL);
    QVERIFY(changes.since(5, users, newest, complete));
    // A reader that stopped at 5 has lost nothing, since the next entry is 6, so the pruned log
    // still serves it in full.
    QVERIFY(complete);
    QCOMPARE(users, QVector<qint64>{1});
}

void TestPermScale::retention_data()
{
    CServiceHome::backendRows();
}

// Rows of two stations: only those answered and delivered or cancelled a
// while ago, or expired a while ago, go; a station's other rows stay.
void TestPermScale::retention()
{
    QFETCH(QString, backend);
    const QString profile = seeded(backend, 2);
    if (profile.isEmpty() && backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    CPermStore store(profile, QStringLiteral("cleanup"));
    QVERIFY(store.open());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Ten seconds beyond the settle time, so that the rows meant to go are clearly past the limit
    // and a slow run cannot change the outcome.
    const qint64 old = now - CStoreCleanup::kSettleSeconds - 10;
    struct SRequest
    {
        const char *station;
        const char *state;
        qint64 expiresAt;
        qint64 finishedAt;
        bool stays;
    };
    // Four of the seven rows go. The claimed row shows that expiry alone is not enough: it ran out
    // one second ago, which is still within the settle time. Both stations have rows of either
    // fate, so the clean-up cannot be passing by treating one station only.
    const SRequest requests[] = {
        {"st-a", "delivered", now + 30, old, false},
        {"st-b", "cancelled", now + 30, old, false},
        {"st-a", "delivered", now + 30, now - 1, true}, // the station may still poll it
        {"st-b", "queued", now + 30, 0, true},
        {"st-b", "claimed", now - 1, 0, true},
        {"st-a", "done", old, old, false}, // answered, never taken, long expired
        {"st-b", "queued", old, 0, false},
    };
    QStringList staying;
    for (const SRequest &r : requests) {
        qint64 id = 0;
        // RETURNING gives the new id, which is needed to name the survivors later. A finishedAt of
        // 0 means not finished and goes through nullable().
        QVERIFY(store.query(QStringLiteral("INSERT INTO identify_requests (station, requester, state, created_at,"
                                           " expires_at, finished_at, image) VALUES (?, 'p', ?, ?, ?, ?, ?)"
                                           " RETURNING id"),
                            {QString::fromLatin1(r.station), QString::fromLatin1(r.state), old - 100, r.expiresAt,
                             CPermStore::nullable(r.finishedAt), QByteArray("jpeg")},
                            [&](QSqlQuery &q) { id = q.next() ? q.value(0).toLongLong() : 0; }));
        if (r.stays)
            staying << QString::number(id);
    }
    struct SPassword
    {
        qint64 expiresAt;
        qint64 usedAt;
        bool stays;
    };
    // Expiry decides here, not use: the two passwords that expired long ago go, whether used or
    // not, while one used five seconds ago stays because it has not expired.
    const SPassword passwords[] = {{old, 0, false}, {old, old, false}, {now + 30, now - 5, true}, {now + 30, 0, true}};
    for (const SPassword &pw : passwords) {
        QVERIFY(store.run(QStringLiteral("INSERT INTO one_time_passwords (user_id, station, password_hash, created_at,"
                                         " expires_at, used_at) VALUES (1, 'st-a', 'x', ?, ?, ?)"),
                          {old - 100, pw.expiresAt, CPermStore::nullable(pw.usedAt)}));
    }
    CStoreCleanup::SRemoved removed;
    // One call covers both tables and both stations; it takes the same now as the rows were built
    // from, so the ages are exact.
    QVERIFY(CStoreCleanup(store).run(now, removed));
    QCOMPARE(removed.requests, 4);
    QCOMPARE(removed.passwords, 2);
    QStringList left;
    for (const QVariant &id : m_home->query(profile, QStringLiteral("SELECT id FROM identify_requests ORDER BY id")))
        left << id.toString();
    // Comparing ids and not just the count catches a clean-up that removes four rows but the wrong
    // ones. The ids were collected in order of insertion, which matches the ORDER BY.
    QCOMPARE(left, staying);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM one_time_passwords WHERE expires_at > ?"),
                            {now})
                 .toInt(),
             2);
    // Together with the count above, this shows that the two passwords left are exactly the
    // unexpired ones.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM one_time_passwords")).toInt(), 2);
}

// Returns an empty string on failure, as seeded() does, so callers can treat both alike.
QString TestPermScale::withAudit(const QString &backend, int count)
{
    const QString profile = seeded(backend, 1);
    if (profile.isEmpty())
        return profile;
    CPermStore store(profile, QStringLiteral("audit"));
    if (!store.open())
        return QString();
    for (int i = 1; i <= count; ++i) {
        tqm_service::SAuditEntry e;
        e.atMs = qint64(i) * 1000;
        e.station = QStringLiteral("st-a");
        // The explicit length of 6 is needed because the name contains a zero byte, where a plain
        // C string would end. The byte 0xff is not valid UTF-8, so a path that treats the name as
        // text would lose it.
        e.userName = QByteArray("\xff\x00name", 6) + QByteArray::number(i); // bytes as entered
        e.nameLength = e.userName.size();
        e.action = QStringLiteral("login");
        // Codes run 1, 2, 0, 1, 2 and so on. tampered() relies on row 2 having code 2.
        e.code = i % 3;
        // The line break tests the archive format: with one JSON object per line, it has to be
        // escaped or the row would fall apart.
        e.note = "note\n" + QByteArray::number(i);
        e.userId = i % 2 ? 1 : 0;
        e.loginName = QStringLiteral("u1");
        if (!store.appendAudit(e))
            return QString();
    }
    return profile;
}

void TestPermScale::archive_data()
{
    CServiceHome::backendRows();
}

void TestPermScale::archive()
{
    QFETCH(QString, backend);
    const QString profile = withAudit(backend, 10);
    if (profile.isEmpty() && backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("audit.jsonl"));
    CPermStore store(profile, QStringLiteral("archive"));
    QVERIFY(store.open());
    CAuditArchive::SResult result;
    // The limit of 6500 ms lies between rows 6 and 7, so the rows at 1000 to 6000 are archived.
    QVERIFY2(CAuditArchive(store, QStringLiteral("root")).archive(6500, file, result), qPrintable(result.error));
    QCOMPARE(result.rows, 6LL);
    // Neither the group nor others may read it. On Windows QFile's
    // permissions show the read-only flag alone; tst_owner_only_acl reads
    // back the DACL that COwnerOnlyFiles::restrictOpenFile gives the file.
#ifndef Q_OS_WIN
    QCOMPARE(int(QFile::permissions(file) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)),
             0);
#endif
    // Rows 7 to 10 stay, with the row that records the archive.
    QCOMPARE(m_home->query(profile, QStringLiteral("SELECT at_ms FROM audit WHERE action = 'login' ORDER BY id")),
             (QVariantList{7000LL, 8000LL, 9000LL, 10000LL}));
    // The audit row for the archive holds the digest of the file's last entry, which ties the file
    // to the store it was taken from.
    const QByteArray note =
        m_home->scalar(profile, QStringLiteral("SELECT note FROM audit WHERE action = 'audit-archive'")).toByteArray();
    QVERIFY2(note.contains(result.lastDigest), note.constData());
    // Verifying takes the file alone, without a store, and must arrive at the same row count and
    // final digest as writing did.
    CAuditArchive::SResult checked;
    QVERIFY2(CAuditArchive::verify(file, checked), qPrintable(checked.error));
    QCOMPARE(checked.rows, 6LL);
    QCOMPARE(checked.lastDigest, result.lastDigest);
    // The bytes as entered come back.
    QFile read(file);
    QVERIFY(read.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = read.readAll().split('\n');
    // Index 0 is the header, so index 1 is the first audit row. The name is stored as base64, and
    // the seven bytes expected are the six fixed ones and the digit 1.
    QCOMPARE(QByteArray::fromBase64(QJsonDocument::fromJson(lines[1]).object().value("userName").toString().toLatin1()),
             QByteArray("\xff\x00name1", 7));

    // A file that exists is not written over, and nothing is removed.
    QVERIFY(!CAuditArchive(store).archive(9500, file, result));
    QVERIFY(result.error.contains(QStringLiteral("exists")));
    // Nor when the file cannot be written.
    QVERIFY(!CAuditArchive(store).archive(9500, dir.filePath(QStringLiteral("no/such/folder/a.jsonl")), result));
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = 'login'")).toInt(), 4);
}

void TestPermScale::tampered_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("error");
    QTest::newRow("a row changed") << QStringLiteral("change") << QStringLiteral("line 3: the line does not match");
    QTest::newRow("a row removed") << QStringLiteral("remove") << QStringLiteral("line 2: the chain breaks");
    QTest::newRow("rows swapped") << QStringLiteral("swap") << QStringLiteral("line 2: the chain breaks");
    QTest::newRow("cut off") << QStringLiteral("cut") << QStringLiteral("no end line");
    QTest::newRow("the end line removed") << QStringLiteral("last row") << QStringLiteral("no end line");
    QTest::newRow("not an archive") << QStringLiteral("other") << QStringLiteral("line 1: no digest");
}

void TestPermScale::tampered()
{
    QFETCH(QString, change);
    QFETCH(QString, error);
    static QTemporaryDir dir;
    // Kept across the data rows so that the archive is made once; each row then edits its own
    // copy.
    static QByteArray original;
    if (original.isEmpty()) {
        const QString profile = withAudit(QStringLiteral("sqlite"), 5);
        CPermStore store(profile, QStringLiteral("tamper"));
        CAuditArchive::SResult result;
        const QString path = dir.filePath(QStringLiteral("original.jsonl"));
        // The limit of 100000 ms is far above the last row at 5000 ms, so all five rows end up in
        // the file.
        QVERIFY(store.open() && CAuditArchive(store).archive(100000, path, result));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        original = f.readAll();
    }
    QList<QByteArray> lines = original.split('\n');
    // Splitting text that ends in a newline leaves an empty last element, which would otherwise
    // count as a line.
    lines.removeLast(); // after the last newline
    QCOMPARE(lines.size(), 7); // header, five rows, end
    if (change == QLatin1String("change"))
        lines[2].replace("\"code\":2", "\"code\":0");
    else if (change == QLatin1String("remove"))
        lines.removeAt(1);
    else if (change == QLatin1String("swap"))
        lines.swapItemsAt(1, 2);
    else if (change == QLatin1String("cut"))
        lines = lines.mid(0, 4);
    else if (change == QLatin1String("last row"))
        lines.removeLast();
    else
        lines = {QByteArray("{\"kind\":\"header\"}")};
    const QString path = dir.filePath(change + QStringLiteral(".jsonl"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Puts back the final newline taken off by the split, so that the chosen edit is the only
    // difference from the original.
    f.write(lines.join('\n') + '\n');
    f.close();
    CAuditArchive::SResult result;
    QVERIFY(!CAuditArchive::verify(path, result));
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
}

// Returns -1 when the process did not start or finish within 60 seconds and -2 when it crashed,
// which keeps both apart from the codes 0, 1 and 2 that the test expects. The output is filled in
// only once the process has finished.
int TestPermScale::permctl(const QString &profile, const QStringList &args, QByteArray &out)
{
    QProcess p;
    p.setProcessEnvironment(m_home->processEnvironment());
    p.start(QStringLiteral(PERMCTL), QStringList{QStringLiteral("--profile"), profile} + args);
    if (!p.waitForFinished(60000))
        return -1;
    out = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

// The verbs as an administrator runs them.
void TestPermScale::permctl()
{
    const QString profile = withAudit(QStringLiteral("sqlite"), 3);
    QVERIFY(!profile.isEmpty());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("2026.jsonl"));
    QByteArray out;
    // The rows are dated one to three seconds after the start of 1970, so a limit in 2030 takes
    // all three.
    QCOMPARE(permctl(profile, {QStringLiteral("audit"), QStringLiteral("--archive-before"), QStringLiteral("2030-01-01"),
                               file},
                     out),
             0);
    QVERIFY2(out.contains("archived 3 row(s)"), out.constData());
    QCOMPARE(permctl(profile, {QStringLiteral("audit"), QStringLiteral("--verify"), file}, out), 0);
    QVERIFY2(out.contains("3 row(s), chain intact"), out.constData());
    // Leaving out the file name gives 2, while a well-formed command on a file that does not exist
    // gives 1 below; scripts can tell the two apart.
    QCOMPARE(permctl(profile, {QStringLiteral("audit"), QStringLiteral("--archive-before"), QStringLiteral("2030-01-01")},
                     out),
             2);
    QCOMPARE(permctl(profile, {QStringLiteral("audit"), QStringLiteral("--verify"), dir.filePath(QStringLiteral("none"))},
                     out),
             1);
    QCOMPARE(permctl(profile, {QStringLiteral("maintenance"), QStringLiteral("--json")}, out), 0);
    // The default of -1 makes a missing key or unreadable output fail, where a default of 0 would
    // pass unnoticed. Standard error is part of the parsed text, so the verb must print nothing
    // but the JSON.
    QCOMPARE(QJsonDocument::fromJson(out).object().value(QStringLiteral("requestsRemoved")).toInt(-1), 0);
}

// A terminal of one station removes what a station that stopped left behind,
// while it waits for requests.
void TestPermScale::terminalCleansUp()
{
    const QString profile = seeded(QStringLiteral("sqlite"), 1);
    QVERIFY(!profile.isEmpty());
    // An hour back, so that the delivered request is well past the time that retention() shows
    // such rows being kept for.
    const qint64 old = QDateTime::currentSecsSinceEpoch() - 3600;
    // The second placeholder occurs twice and one arg() fills both, so the request finished at the
    // moment it expired.
    QVERIFY(m_home->exec(profile, QStringLiteral("INSERT INTO identify_requests (station, requester, state, created_at,"
                                                 " expires_at, finished_at) VALUES ('gone', 'p', 'delivered', %1, %2,"
                                                 " %2)")
                                      .arg(old)
                                      .arg(old + 30)));
    QProcess terminal;
    terminal.setProcessEnvironment(m_home->processEnvironment());
    // Has to come before start(), as it sets up the process for the stop request made at the end.
    CConsoleStop::prepare(terminal);
    terminal.start(QStringLiteral(PERMCTL), {QStringLiteral("--profile"), profile, QStringLiteral("terminal"),
                                             QStringLiteral("--station"), QStringLiteral("st-a"),
                                             QStringLiteral("--no-match"), QString()});
    QVERIFY(terminal.waitForStarted());
    // The terminal runs on its own, so the count is polled for up to 30 seconds. The row belongs
    // to the station gone and the terminal serves st-a, so its disappearance shows a clean-up
    // across stations.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM identify_requests")).toInt(), 0, 30000);
    QVERIFY(CConsoleStop::request(terminal));
    // Waits for the terminal to end by itself after the stop request. If a check above fails
    // first, the QProcess destructor kills the child.
    QVERIFY(terminal.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestPermScale)
#include "tst_permscale.moc"
