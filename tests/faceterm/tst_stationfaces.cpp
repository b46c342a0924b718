// The station's faces kept in memory: a change made in the store (a face
// added or removed, a user disabled, other stations, a validity) counts from
// the next load, which reads only what changed; made-up descriptors, real
// stores.
#include "CStationFaces.h"

#include "CFaceChanges.h"
#include "CFaceTemplates.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QDateTime>
#include <QtTest>

#include <memory>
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

} // namespace

class TestStationFaces : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void changes_data();
    void changes();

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
        SFaceTemplate t;
        t.model = kModel;
        const std::vector<float> v = point(axis);
        t.descriptor = QVector<float>(v.begin(), v.end());
        bool limit = false;
        return CFaceTemplates(admin).enrol(user, login, {t}, 5, now(), limit);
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

QTEST_GUILESS_MAIN(TestStationFaces)
#include "tst_stationfaces.moc"
