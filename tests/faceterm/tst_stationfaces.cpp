// The station's faces kept in memory: a change made in the store (a face
// added or removed, a user disabled, other stations, a validity) counts from
// the next load, which reads only what changed; the daemon's terminals
// matched side by side; made-up descriptors, real stores.
#include "CStationFaces.h"

#include "CDaemonFaces.h"
#include "CEnrolledFaces.h"
#include "SFaceIdentity.h"

#include "CFaceChanges.h"
#include "CFaceTemplates.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QDateTime>
#include <QtTest>

#include <QSemaphore>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using tqm_face::CFaceDescriptor;
using tqm_face::SFaceMatch;
using tqm_service::CFaceChanges;
using tqm_service::CFaceTemplates;
using tqm_service::CPermStore;
using tqm_service::SFaceTemplate;

namespace {

const QString kModel = QStringLiteral("test-model");
const QString kStation = QStringLiteral("st-1");

std::vector<float> point(int axis, float offset = 0.0f)
{
    std::vector<float> v(CFaceDescriptor::kDimensions, 0.0f);
    v[size_t(axis)] = 1.0f;
    v[size_t(axis + 1)] = offset;
    return v;
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// One template of model for user, at the point of axis.
bool enrolAt(CPermStore &store, qint64 user, const QString &login, int axis, const QString &model)
{
    SFaceTemplate t;
    t.model = model;
    const std::vector<float> v = point(axis);
    t.descriptor = QVector<float>(v.begin(), v.end());
    bool limit = false;
    return CFaceTemplates(store).enrol(user, login, {t}, 5, now(), limit);
}

} // namespace

class TestStationFaces : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void changes_data();
    void changes();
    void enrolledFacesReadOnChange_data();
    void enrolledFacesReadOnChange();
    void daemonMatchesSideBySide();

private:
    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
};

void TestStationFaces::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

void TestStationFaces::changes_data()
{
    CServiceHome::backendRows();
}

void TestStationFaces::changes()
{
    QFETCH(QString, backend);
    const QString profile = m_home->addProfile(backend);
    if (profile.isEmpty() && backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    CPermStore admin(profile, QStringLiteral("admin"));
    CPermStore terminal(profile, QStringLiteral("terminal"));
    QVERIFY(admin.open() && terminal.open());
    const auto enrol = [&](qint64 user, const QString &login, int axis) {
        return enrolAt(admin, user, login, axis, kModel);
    };
    // alice and bob at distinct points, carol near alice (within the margin).
    for (const char *login : {"alice", "bob", "carol"})
        QVERIFY(admin.addUser(QLatin1String(login), QString(), now()));
    QVERIFY(enrol(1, QStringLiteral("alice"), 0) && enrol(2, QStringLiteral("bob"), 10));

    CStationFaces faces(0.6, 0.05);
    QVERIFY(faces.load(terminal, kStation, kModel, now()));
    const CFaceDescriptor alice(point(0)), bob(point(10)), carol(point(0, 0.1f));
    QCOMPARE(faces.match(alice).userId, 1LL);
    QCOMPARE(faces.loginName(1), QStringLiteral("alice"));
    QCOMPARE(faces.matcher().templateCount(), size_t(2));

    // carol's face, enrolled near alice's: ambiguous from the next load on.
    SFaceTemplate near;
    near.model = kModel;
    const std::vector<float> v = point(0, 0.02f);
    near.descriptor = QVector<float>(v.begin(), v.end());
    bool limit = false;
    QVERIFY(CFaceTemplates(admin).enrol(3, QStringLiteral("carol"), {near}, 5, now(), limit));
    QVERIFY(faces.load(terminal, kStation, kModel, now()));
    QCOMPARE(faces.match(carol).verdict, SFaceMatch::Verdict::Ambiguous);

    // Not allowed at this station, carol still makes alice's face ambiguous
    // and is never accepted herself.
    QVERIFY(admin.setStations(3, false, {QStringLiteral("elsewhere")}));
    QVERIFY(faces.load(terminal, kStation, kModel, now()));
    QCOMPARE(faces.match(alice).verdict, SFaceMatch::Verdict::Ambiguous);
    QCOMPARE(faces.match(CFaceDescriptor(point(0, 0.03f))).verdict, SFaceMatch::Verdict::Ambiguous);

    // Disabled, carol no longer counts: alice is hers again.
    QVERIFY(admin.setDisabled(3, true));
    QVERIFY(faces.load(terminal, kStation, kModel, now()));
    QCOMPARE(faces.match(alice).userId, 1LL);

    // bob's faces removed, then bob's validity ended.
    int removed = 0;
    QVERIFY(CFaceTemplates(admin).remove(2, QStringLiteral("bob"), 0, removed));
    QVERIFY(faces.load(terminal, kStation, kModel, now()));
    QCOMPARE(faces.match(bob).verdict, SFaceMatch::Verdict::NoMatch);
    QVERIFY(enrol(2, QStringLiteral("bob"), 10));
    QVERIFY(admin.setValidUntil(2, now() + 100));
    QVERIFY(faces.load(terminal, kStation, kModel, now()));
    QCOMPARE(faces.match(bob).userId, 2LL);
    QVERIFY(faces.load(terminal, kStation, kModel, now() + 200));
    QCOMPARE(faces.match(bob).verdict, SFaceMatch::Verdict::NoMatch);

    // A user removed.
    QVERIFY(admin.removeUser(1));
    QVERIFY(faces.load(terminal, kStation, kModel, now()));
    QCOMPARE(faces.match(alice).verdict, SFaceMatch::Verdict::NoMatch);
    QCOMPARE(faces.matcher().userCount(), size_t(0));
    QCOMPARE(faces.fullLoads(), 1);

    // Nothing changed: one statement.
    const quint64 before = terminal.statementsRun();
    QVERIFY(faces.load(terminal, kStation, kModel, now()));
    QCOMPARE(terminal.statementsRun() - before, quint64(1));

    // A log cleaned up past the terminal's number: everything read anew.
    int pruned = 0;
    QVERIFY(enrol(2, QStringLiteral("bob"), 20));
    QVERIFY(CFaceChanges(admin).prune(now() + 1, pruned));
    QVERIFY(admin.setValidUntil(2, 0));
    QVERIFY(faces.load(terminal, kStation, kModel, now()));
    QCOMPARE(faces.fullLoads(), 2);
    QCOMPARE(faces.match(CFaceDescriptor(point(20))).userId, 2LL);
    QCOMPARE(faces.matcher().templateCount(), size_t(2));
}

void TestStationFaces::enrolledFacesReadOnChange_data()
{
    CServiceHome::backendRows();
}

// Everyone's faces as a face test matches them, frame after frame: read
// again only after a change in the store, or for another model or other
// thresholds; a frame otherwise costs one look at the log of changes.
void TestStationFaces::enrolledFacesReadOnChange()
{
    QFETCH(QString, backend);
    const QString profile = m_home->addProfile(backend);
    if (profile.isEmpty() && backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    CPermStore admin(profile, QStringLiteral("admin"));
    CPermStore daemon(profile, QStringLiteral("daemon"));
    QVERIFY(admin.open() && daemon.open());
    for (const char *login : {"alice", "bob"})
        QVERIFY(admin.addUser(QLatin1String(login), QString(), now()));
    QVERIFY(enrolAt(admin, 1, QStringLiteral("alice"), 0, kModel));

    CEnrolledFaces faces;
    const CFaceDescriptor alice(point(0)), bob(point(10));
    QVERIFY(faces.refresh(daemon, kModel, 0.6, 0.05));
    QCOMPARE(faces.matcher().match(alice).userId, 1LL);
    QCOMPARE(faces.loginName(1), QStringLiteral("alice"));

    const quint64 before = daemon.statementsRun();
    QVERIFY(faces.refresh(daemon, kModel, 0.6, 0.05));
    QCOMPARE(daemon.statementsRun() - before, quint64(1));
    QCOMPARE(faces.reads(), 1);

    // bob enrolled by an administrator meanwhile: found at the next frame.
    QVERIFY(enrolAt(admin, 2, QStringLiteral("bob"), 10, kModel));
    QVERIFY(faces.refresh(daemon, kModel, 0.6, 0.05));
    QCOMPARE(faces.reads(), 2);
    QCOMPARE(faces.matcher().match(bob).userId, 2LL);
    QCOMPARE(faces.templates(), 2);
    QCOMPARE(faces.users(), 2);

    // Other thresholds, then another model, are read anew.
    QVERIFY(faces.refresh(daemon, kModel, 0.5, 0.05));
    QCOMPARE(faces.reads(), 3);
    QVERIFY(enrolAt(admin, 1, QStringLiteral("alice"), 20, QStringLiteral("other-model")));
    QVERIFY(faces.refresh(daemon, QStringLiteral("other-model"), 0.5, 0.05));
    QCOMPARE(faces.reads(), 4);
    QCOMPARE(faces.templates(), 1);
    QCOMPARE(faces.matcher().match(CFaceDescriptor(point(20))).userId, 1LL);

    // A user removed is gone from the next frame.
    QVERIFY(admin.removeUser(1));
    QVERIFY(faces.refresh(daemon, QStringLiteral("other-model"), 0.5, 0.05));
    QCOMPARE(faces.templates(), 0);
    QCOMPARE(faces.matcher().match(CFaceDescriptor(point(20))).verdict, SFaceMatch::Verdict::NoMatch);
}

// Two terminals of one station matched by the daemon at once: while one
// match is held inside its pass over the faces, the other's completes. (The
// waits only keep a broken build from hanging: under one lock the second
// match would never finish while the first is held.)
void TestStationFaces::daemonMatchesSideBySide()
{
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"));
    QVERIFY(!profile.isEmpty());
    {
        CPermStore admin(profile, QStringLiteral("admin"));
        QVERIFY(admin.open());
        for (const char *login : {"alice", "bob"})
            QVERIFY(admin.addUser(QLatin1String(login), QString(), now()));
        for (int user : {1, 2}) {
            SFaceTemplate t;
            t.model = kModel;
            const std::vector<float> v = point(user == 1 ? 0 : 10);
            t.descriptor = QVector<float>(v.begin(), v.end());
            bool limit = false;
            QVERIFY(CFaceTemplates(admin).enrol(user, user == 1 ? QStringLiteral("alice") : QStringLiteral("bob"), {t},
                                                5, now(), limit));
        }
    }
    // A connection for each piece of store work, made on its caller's thread.
    std::atomic<int> connections{0};
    CDaemonFaces faces(0.6, 0.05, [&](const std::function<bool(CPermStore &)> &work) {
        CPermStore store(profile, QStringLiteral("faces %1").arg(++connections));
        return store.open() && work(store);
    });
    std::vector<tqm_service::SFaceIdentity> loaded;
    // Brought up to date for request 2, they serve request 1 too.
    QVERIFY(faces.match(kStation, 2, kModel, {point(0)}, loaded));
    QSemaphore held;
    QSemaphore release;
    faces.setPassWatcher([&](qint64 request) {
        if (request == 2) {
            held.release();
            release.tryAcquire(1, 60000);
        }
    });
    const auto terminal = [&](qint64 request, const std::vector<float> &probe, QString &login, QSemaphore *done) {
        std::vector<tqm_service::SFaceIdentity> identities;
        if (faces.match(kStation, request, kModel, {probe}, identities) && identities.size() == 1)
            login = identities.front().loginName;
        if (done)
            done->release();
    };
    QString first;
    QString second;
    QSemaphore secondDone;
    std::thread a(terminal, 2, point(0), std::ref(first), nullptr);
    QVERIFY(held.tryAcquire(1, 30000));
    std::thread b(terminal, 1, point(10), std::ref(second), &secondDone);
    const bool overlapped = secondDone.tryAcquire(1, 30000);
    release.release();
    a.join();
    b.join();
    QVERIFY2(overlapped, "the second match waited for the first");
    QCOMPARE(second, QStringLiteral("bob"));
    QCOMPARE(first, QStringLiteral("alice"));
}

QTEST_GUILESS_MAIN(TestStationFaces)
#include "tst_stationfaces.moc"
