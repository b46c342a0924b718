// Face matching in the permission daemon: a real permd process holds the
// station's templates, a terminal sends descriptors for the request it holds
// and hears whom they matched, the same users as matched in-process; other
// roles are refused, and no template crosses. faceterm, run as an account
// that cannot read the store, identifies dlib's example photos through it.
#include "CFaceClip.h"
#include "CFacePhotos.h"
#include "CFaceProbeBytes.h"
#include "CFaceTemplates.h"
#include "CIdentifyRequests.h"
#include "CPermDaemonClient.h"
#include "CPermMessage.h"
#include "CPermOperation.h"
#include "CPermStore.h"
#include "CPermTerminalClient.h"
#include "CPermdProcess.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"
#include "CStationFaces.h"
#include "CTestAccount.h"
#include "CTestAccounts.h"
#include "SFaceIdentity.h"

#include "face_engine/CFaceEngine.h"

#include <opencv2/imgcodecs.hpp>

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <unistd.h>

using tqm_face::CFaceEngine;
using tqm_face::SFaceMatch;
using tqm_service::CFaceProbeBytes;
using tqm_service::CFaceTemplates;
using tqm_service::CIdentifyRequests;
using tqm_service::CPermDaemonClient;
using tqm_service::CPermMessage;
using tqm_service::CPermStore;
using tqm_service::CPermTerminalClient;
using tqm_service::SFaceIdentity;
using tqm_service::SFaceTemplate;
using tqm_service::SPermUser;
namespace CPermOperation = tqm_service::CPermOperation;

namespace {

// Put behind a SELECT of one column, this reads the newest audit row. It has to run right after
// the call under test, before another call adds a row of its own.
const QString kLastAudit = QStringLiteral(" FROM audit ORDER BY id DESC LIMIT 1");

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Puts the in-process matcher's verdict into the terms of the daemon's answer, so that the two can
// be compared. Whatever is neither Accepted nor Ambiguous counts as NoMatch.
SFaceIdentity::Verdict verdictOf(const SFaceMatch &m)
{
    return m.verdict == SFaceMatch::Verdict::Accepted ? SFaceIdentity::Accepted
        : m.verdict == SFaceMatch::Verdict::Ambiguous ? SFaceIdentity::Ambiguous
                                                      : SFaceIdentity::NoMatch;
}

} // namespace

// Runs the tests against one store and one daemon object, which is stopped and started again
// whenever roles change. The tests share what they leave in the store, and Qt Test runs the slots
// in the order they are declared, so moving a slot can change what a later one finds. A test that
// takes the usual roles away ends with restartAsUsual, and one that holds a request releases and
// cancels it.
class TestFaceMatchDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameAsEmbedded();
    void noTemplateCrosses();
    void onlyTheHeldRequest_data();
    void onlyTheHeldRequest();
    void otherRolesRefused_data();
    void otherRolesRefused();
    void facetermThroughDaemon();
    void faceVerbsThroughDaemon();
    void faceTestThroughDaemon_data();
    void faceTestThroughDaemon();
    void keptPhotoThroughDaemon();
    void keptPhotoCheckedInDaemon_data();
    void keptPhotoCheckedInDaemon();
    void adminFaceOpsRefused_data();
    void adminFaceOpsRefused();
    void daemonWithoutFaceEngine();

private:
    bool enrol(const QString &login, const QString &display, const QStringList &photos, bool here, QString *why);
    std::vector<float> describe(const QString &photo);
    // Queues a request as the station (this process) and claims it as the
    // terminal (this process too); 0 when that failed.
    qint64 heldRequest(CPermDaemonClient &panel, CPermTerminalClient &terminal);
    bool restartWithRoles(const QStringList &station, const QStringList &terminal, const QStringList &admin);
    // This process as station and terminal, the accounts in their roles.
    bool restartAsUsual();
    // permctl ARGS as account; its exit code, output in said.
    int permctlAs(const QString &account, const QStringList &args, QString &said);
    void openHomeToAccounts();
    // A call of operation op (TestFaces, EnrolPhotos) as an administrator's
    // permctl sends it: probe and photo for face add of user.
    CPermMessage adminFaceCall(quint16 op, const QString &user, const std::vector<float> &probe,
                               const std::string &photo);
    int templatesOf(const QString &login);
    // Sends from this process with a fresh client, so the daemon judges the call by this process's
    // groups. Calls that need another account's roles go through permctlAs instead.
    int sendCall(CPermMessage call, CPermMessage &answer) { return CPermDaemonClient(m_profile).exchange(call, answer); }
    // The tag goes with each template and each matching call here. It is read from m_engine, so it
    // can be used only after initTestCase has made the engine.
    QString model() const { return QString::fromStdString(m_engine->modelTag()); }

    // Declared before m_home, which is built from it; members are destroyed in reverse order, so
    // the home goes first.
    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    QString m_profile;
    std::unique_ptr<CPermStore> m_store;
    // This process's own engine. It turns photos into descriptors, which are what the calls built
    // here carry to the daemon as probes.
    std::unique_ptr<CFaceEngine> m_engine;
    std::unique_ptr<CPermdProcess> m_daemon;
    // The tests pick these by index: 0 shows the person enrolled as alice, 1 bob, 2 carol, and 3
    // and 4 show people whom initTestCase does not enrol. A new photo belongs at a place that
    // keeps these numbers, and noTemplateCrosses relies on the last one matching nobody.
    QStringList m_probes; // photos nobody was enrolled from
    // Accounts and groups this test made (as root), removed at the end.
    CTestAccounts m_made;
    // A face terminal's, an administrator's.
    QStringList m_accounts;
    // Both group names stay empty where accounts cannot be made, and m_accounts is empty then too,
    // which facetermThroughDaemon and faceVerbsThroughDaemon test before they skip.
    QString m_terminalGroup;
    QString m_adminGroup;
};

// Builds what the tests share, in the order in which the parts need each other: the home and its
// profile, the store with its group, the engine, the enrolled users, then the accounts. The daemon
// comes last, so that its first start finds the settings, the role groups and the templates in
// place.
void TestFaceMatchDaemon::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    m_profile = m_home->addProfile(QStringLiteral("sqlite"));
    QVERIFY(!m_profile.isEmpty());
    m_store.reset(new CPermStore(m_profile, QStringLiteral("test")));
    // Group 1 has to exist before enrol, which puts each user into it. Its login right is what
    // facetermThroughDaemon needs when it logs alice in at its end.
    QVERIFY(m_store->open() && m_store->addGroup(1, QStringLiteral("ops"), {QStringLiteral("login")}));
    m_home->setSetting(QStringLiteral("face/models_dir"), QStringLiteral(BI_FACE_MODELS));
    tqm_face::CFaceSettings face;
    face.modelsDir = BI_FACE_MODELS;
    std::string error;
    m_engine = CFaceEngine::create(face, error);
    QVERIFY2(m_engine, error.c_str());

    const QStringList salley = CFacePhotos::of(QStringLiteral("John_Salley"));
    const QStringList simm = CFacePhotos::of(QStringLiteral("John_Simm"));
    const QStringList schneider = CFacePhotos::of(QStringLiteral("John_Schneider"));
    // Alice and bob are enrolled from photos 1 to 4, which leaves photo 0 as the probe, hence five
    // each. Carol needs one to enrol and one to probe, hence two. That makes at least 4 + 4 + 1 =
    // 9 templates, the number noTemplateCrosses expects.
    QVERIFY2(salley.size() >= 5 && simm.size() >= 5 && schneider.size() >= 2, BI_DLIB_EXAMPLES);
    QString why;
    QVERIFY2(enrol(QStringLiteral("alice"), QStringLiteral("Alice A."), salley.mid(1, 4), true, &why), qPrintable(why));
    QVERIFY2(enrol(QStringLiteral("bob"), QString(), simm.mid(1, 4), true, &why), qPrintable(why));
    // Enrolled, but for another station: never accepted here.
    QVERIFY2(enrol(QStringLiteral("carol"), QString(), schneider.mid(1), false, &why), qPrintable(why));
    const QStringList savage = CFacePhotos::of(QStringLiteral("John_Savage"));
    const QStringList shimkus = CFacePhotos::of(QStringLiteral("John_Shimkus"));
    QVERIFY(!savage.isEmpty() && !shimkus.isEmpty());
    m_probes << salley.first() << simm.first() << schneider.first() << savage.first() << shimkus.first();

    // The function returns the reason why accounts cannot be made, so an empty text means that
    // they can. Otherwise the set-up goes on without them, and the tests that need accounts skip.
    if (CTestAccount::accountsUnavailable().isEmpty()) {
        // A face terminal's own account, as a station has it, and an
        // administrator's.
        m_terminalGroup = m_made.addGroup(QStringLiteral("bi-ft-"));
        m_adminGroup = m_made.addGroup(QStringLiteral("bi-fa-"));
        QVERIFY(!m_terminalGroup.isEmpty() && !m_adminGroup.isEmpty());
        m_accounts << m_made.addAccount(QStringLiteral("bi-ftt-"), {m_terminalGroup})
                   << m_made.addAccount(QStringLiteral("bi-fad-"), {m_adminGroup});
        // A null QString equals an empty one, so this one test catches an empty name from either
        // addAccount call.
        QVERIFY(!m_accounts.contains(QString()));
    }
    m_daemon.reset(new CPermdProcess(*m_home, m_profile));
    // This is also the first start: restartWithRoles calls stop on a daemon that has not run yet.
    QVERIFY(restartAsUsual());
}

void TestFaceMatchDaemon::cleanupTestCase()
{
    // m_made is declared after m_daemon and would be destroyed before it. Letting go of the daemon
    // here puts its end ahead of the removal of the accounts and groups that its settings name.
    m_daemon.reset();
}

// Gives each role to the groups listed and returns whether the daemon came up again. The settings
// are written between stop and start, so that the new process begins with all three and no call is
// served under a mixture of old and new roles.
bool TestFaceMatchDaemon::restartWithRoles(const QStringList &station, const QStringList &terminal,
                                           const QStringList &admin)
{
    // A group nobody is in stands for a role nobody holds.
    const auto groups = [](const QStringList &list) {
        // An empty list is written as one made-up name, such as bi-nobody-4321 for process 4321,
        // so the setting always holds a group and is never left blank.
        return list.isEmpty() ? QVariant(QStringLiteral("bi-nobody-%1").arg(getpid())) : QVariant(list);
    };
    m_daemon->stop();
    m_home->setSetting(QStringLiteral("permd/station_group"), groups(station));
    m_home->setSetting(QStringLiteral("permd/terminal_group"), groups(terminal));
    m_home->setSetting(QStringLiteral("permd/admin_group"), groups(admin));
    return m_daemon->start();
}

// This process's group is both station and terminal, so that one test can queue a request and
// claim it. It is no administrator here: tests that send administrator calls from this process
// first restart the daemon with their own group in that role. Without test accounts m_adminGroup
// is empty and the role goes to nobody.
bool TestFaceMatchDaemon::restartAsUsual()
{
    return restartWithRoles({CTestAccount::ownGroup()}, {CTestAccount::ownGroup(), m_terminalGroup},
                            m_adminGroup.isEmpty() ? QStringList() : QStringList{m_adminGroup});
}

void TestFaceMatchDaemon::openHomeToAccounts()
{
    // The accounts read the settings, nothing of the store.
    m_home->openToOtherAccounts();
    // On a directory the execute bit is the right to pass through it. Without it for others, an
    // account cannot open a file below data even if that file's own mode would let it, so what the
    // accounts learn of the store has to come through the daemon.
    QVERIFY(!QFileInfo(m_home->path() + QStringLiteral("/data")).permissions().testFlag(QFile::ExeOther));
}

// Returns permctl's own exit code, or -1 when it crashed or was still running after 60 seconds, so
// that a test expecting 0 or 1 cannot mistake either for an answer. Standard error is merged into
// said, because the tests look for refusals there as well as for results.
int TestFaceMatchDaemon::permctlAs(const QString &account, const QStringList &args, QString &said)
{
    QProcess p;
    p.setProcessEnvironment(m_home->processEnvironment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    CTestAccounts::start(p, account, QStringLiteral(PERMCTL_PATH),
                         QStringList{QStringLiteral("--profile"), m_profile} + args);
    // Closing its input makes a read by permctl meet the end of the file at once, instead of
    // waiting for an answer that nobody will type.
    p.closeWriteChannel();
    const bool ended = p.waitForFinished(60000);
    said = QString::fromUtf8(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Adds the user to group 1 and stores one template per photo. The templates are gathered first and
// stored in a single call, so one refused photo means that none is stored, though the user is in
// the store by then.
bool TestFaceMatchDaemon::enrol(const QString &login, const QString &display, const QStringList &photos, bool here,
                                QString *why)
{
    if (!CServiceHome::addUser(*m_store, login, display, std::string(), {1})) {
        *why = QStringLiteral("no user %1").arg(login);
        return false;
    }
    bool found = false;
    SPermUser user;
    if (!m_store->userByLogin(login, found, user) || !found)
        return false;
    // With here false the user loses the right to any station and gets a row for one named
    // elsewhere. Both are needed: the templates stay in the store, where a match could wrongly
    // find them, while the user does not belong to this station. The second statement runs only if
    // the first succeeded.
    if (!here
        && !(m_store->run(QStringLiteral("UPDATE users SET any_station = 0 WHERE id = ?"), {user.id})
             && m_store->run(QStringLiteral("INSERT INTO user_stations (user_id, station) VALUES (?, 'elsewhere')"),
                             {user.id}))) {
        *why = m_store->lastError();
        return false;
    }
    QVector<SFaceTemplate> templates;
    for (const QString &photo : photos) {
        const std::vector<float> values = describe(photo);
        if (values.empty()) {
            *why = QStringLiteral("photo %1 refused").arg(photo);
            return false;
        }
        SFaceTemplate t;
        // The model's tag is stored with the descriptor, because templates are asked for by model:
        // sameAsEmbedded and noTemplateCrosses load them under this same tag.
        t.model = model();
        t.descriptor = QVector<float>(values.begin(), values.end());
        t.source = photo;
        templates << t;
    }
    bool limit = false;
    return CFaceTemplates(*m_store).enrol(user.id, login, templates, 10, now(), limit);
}

// Empty when the engine refuses the photo. enrol and sameAsEmbedded test for that, so that a bad
// photo is reported by its name and does not turn up later as a failed match.
std::vector<float> TestFaceMatchDaemon::describe(const QString &photo)
{
    tqm_face::SFace face;
    if (m_engine->describeOne(tqm_face::CFaceImage::fromFile(photo.toStdString()), face) != CFaceEngine::Refusal::None)
        return {};
    return face.descriptor.toVector();
}

qint64 TestFaceMatchDaemon::heldRequest(CPermDaemonClient &panel, CPermTerminalClient &terminal)
{
    qint64 id = 0;
    // claimNext runs only if the request was queued, and 0 can stand for failure because the
    // callers take only ids above 0 as valid. A caller ends with release on the terminal and
    // cancelBIdentify on the panel, so that the next test's claim does not meet this request.
    return panel.startBIdentify() == 0 && terminal.claimNext(id) ? id : 0;
}

// The same photos matched by a terminal that reads the store itself and
// through the daemon: the same verdict and user for each, up to the cap of
// descriptors one call carries.
void TestFaceMatchDaemon::sameAsEmbedded()
{
    // Each photo is described once and the same numbers go to both matchers, so a difference
    // between them can come only from the matching.
    std::vector<std::vector<float>> probes;
    for (const QString &photo : qAsConst(m_probes)) {
        probes.push_back(describe(photo));
        QVERIFY2(!probes.back().empty(), qPrintable(photo));
    }
    // Halfway between alice and bob: near to both, or to neither.
    std::vector<float> between(probes[0].size());
    // Each value is the mean of the two: 0.2 and 0.4 give 0.3. Which verdict this probe gets is
    // left open; the test asks only that both sides give the same one.
    for (std::size_t i = 0; i < between.size(); ++i)
        between[i] = (probes[0][i] + probes[1][i]) / 2;
    probes.push_back(between);
    // Five photos and the midpoint make six probes, which must fit into one call.
    QVERIFY(int(probes.size()) <= CPermOperation::kMaxFaceProbes);

    // The in-process matcher takes its threshold and margin from the loaded settings. With limits
    // other than the daemon's, the two could differ on a probe near the limit although both
    // matched correctly.
    const tqm_face::CFaceSettings face = tqm_face::CFaceSettings::load();
    CStationFaces embedded(face.threshold, face.margin);
    QVERIFY(embedded.load(*m_store, QLatin1String(CServiceHome::kStation), model(), now()));

    CPermDaemonClient panel(m_profile);
    CPermTerminalClient terminal(m_profile);
    const qint64 id = heldRequest(panel, terminal);
    QVERIFY2(id > 0, qPrintable(terminal.lastError()));
    std::vector<SFaceIdentity> identities;
    QVERIFY2(terminal.matchFaces(id, model(), probes, identities), qPrintable(terminal.lastError()));
    QCOMPARE(identities.size(), probes.size());
    QSet<int> verdicts;
    // Answers come in the order of the probes, so index i is the same face on both sides. The
    // checks on 0, 1 and 2 further down rely on that order too.
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const SFaceMatch m = embedded.match(tqm_face::CFaceDescriptor(probes[i]));
        const SFaceIdentity &d = identities[i];
        QCOMPARE(d.verdict, qint32(verdictOf(m)));
        verdicts << d.verdict;
        if (d.verdict == SFaceIdentity::Accepted) {
            QCOMPARE(d.userId, qint64(m.userId));
            QCOMPARE(d.loginName, embedded.loginName(m.userId));
            // Users and names must be equal, but the distance may differ by up to 1e-5, which
            // leaves room for rounding on the way.
            QVERIFY(qAbs(d.distance - m.ranking.front().distance) < 1e-5);
        } else {
            // An answer that accepts nobody must not hint at who came near, so the id is 0 and
            // both names are empty, for Ambiguous as well as for NoMatch.
            QCOMPARE(d.userId, qint64(0));
            QVERIFY(d.loginName.isEmpty() && d.displayName.isEmpty());
        }
    }
    // The photos were chosen so that both outcomes come up.
    QVERIFY(verdicts.contains(SFaceIdentity::Accepted) && verdicts.contains(SFaceIdentity::NoMatch));
    QCOMPARE(identities[0].loginName, QStringLiteral("alice"));
    QCOMPARE(identities[0].displayName, QStringLiteral("Alice A."));
    QCOMPARE(identities[1].loginName, QStringLiteral("bob"));
    // carol may not log in here.
    QVERIFY(identities[2].verdict != SFaceIdentity::Accepted);
    QVERIFY(terminal.release(id));
    QCOMPARE(panel.cancelBIdentify(), 0);
}

// The answer to a probe that is a stored template itself names the user
// and holds no template: neither as the store keeps it nor as it was sent.
void TestFaceMatchDaemon::noTemplateCrosses()
{
    CPermDaemonClient panel(m_profile);
    CPermTerminalClient terminal(m_profile);
    const qint64 id = heldRequest(panel, terminal);
    QVERIFY(id > 0);
    // These are the columns as they lie in the store, of all users and not of alice alone. The
    // search at the end looks for each of them in the answer.
    const QVariantList blobs = m_home->query(m_profile, QStringLiteral("SELECT descriptor FROM face_templates"));
    QVERIFY(blobs.size() >= 9);
    bool found = false;
    SPermUser alice;
    QVERIFY(m_store->userByLogin(QStringLiteral("alice"), found, alice) && found);
    QVector<SFaceTemplate> stored;
    QVERIFY(CFaceTemplates(*m_store).templates(alice.id, model(), stored) && !stored.isEmpty());
    // A stored descriptor used as the probe matches itself as closely as can be, so the answer is
    // sure to be an acceptance, the case in which the daemon has the most to tell.
    const std::vector<float> own(stored.first().descriptor.begin(), stored.first().descriptor.end());

    // The call is put together by hand because matchFaces hands back only the decoded identities,
    // while this test needs the whole answer. Its fields are the request's id, the model, the
    // number of probes and then the probes.
    CPermMessage call(CPermOperation::MatchFaces, 0);
    call.addInt64(id);
    call.addBytes(model().toStdString());
    call.addInt(2);
    call.addBytes(CFaceProbeBytes::encode(own));
    call.addBytes(CFaceProbeBytes::encode(describe(m_probes.last())));
    CPermMessage answer;
    QCOMPARE(CPermDaemonClient(m_profile).exchange(call, answer), 0);
    // The result code comes first, then five fields per probe: 1 + 2 * 5 = 11. The first probe's
    // fields are therefore 1 to 5 and the second's 6 to 10, which is why its verdict is read at 6,
    // its user at 7 and its login name at 8.
    QCOMPARE(answer.count(), 1 + 2 * 5);
    qint32 verdict = -1;
    qint64 user = 0;
    std::string login;
    QVERIFY(answer.intAt(1, verdict) && answer.int64At(2, user) && answer.bytesAt(3, login));
    QCOMPARE(verdict, qint32(SFaceIdentity::Accepted));
    QCOMPARE(user, alice.id);
    QCOMPARE(login, std::string("alice"));
    QVERIFY(answer.intAt(6, verdict) && answer.int64At(7, user) && answer.bytesAt(8, login));
    QCOMPARE(verdict, qint32(SFaceIdentity::NoMatch));
    QCOMPARE(user, qint64(0));
    QVERIFY(login.empty());

    std::string bytes;
    // The answer is encoded again, so that one search covers all its fields, including those not
    // read above.
    answer.encode(bytes);
    for (const QVariant &blob : blobs) {
        const QByteArray b = blob.toByteArray();
        // Searching for an empty string succeeds at position 0, so an empty column would look like
        // a leaked template; this check reports it for what it is.
        QVERIFY(!b.isEmpty());
        QVERIFY(bytes.find(std::string(b.constData(), std::size_t(b.size()))) == std::string::npos);
    }
    // The probe is looked for in two more forms, as encoded for the call and as the plain floats
    // in memory, in case the store's form differs from these.
    QVERIFY(bytes.find(CFaceProbeBytes::encode(own)) == std::string::npos);
    QVERIFY(bytes.find(std::string(reinterpret_cast<const char *>(own.data()), own.size() * sizeof(float)))
            == std::string::npos);
    QVERIFY(terminal.release(id));
    QCOMPARE(panel.cancelBIdentify(), 0);
}

// Only a request this process holds is matched, and only well-formed
// calls: anything else is -1.
void TestFaceMatchDaemon::onlyTheHeldRequest_data()
{
    QTest::addColumn<QString>("request"); // held, queued, other terminal, none
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("probeBytes");
    QTest::addColumn<int>("code");

    // The full length of an encoded probe. The rows differ from the good one in a single respect,
    // the request, the number of probes or their length, so a failure points to the rule that
    // broke.
    const int whole = int(CFaceProbeBytes::kBytes);
    QTest::newRow("held") << "held" << 1 << whole << 0;
    QTest::newRow("held, the most probes") << "held" << CPermOperation::kMaxFaceProbes << whole << 0;
    QTest::newRow("held, one probe too many") << "held" << CPermOperation::kMaxFaceProbes + 1 << whole << -1;
    QTest::newRow("held, no probe") << "held" << 0 << whole << -1;
    QTest::newRow("held, a short probe") << "held" << 1 << whole - 4 << -1;
    QTest::newRow("queued, not claimed") << "queued" << 1 << whole << -1;
    QTest::newRow("claimed by another terminal") << "other terminal" << 1 << whole << -1;
    QTest::newRow("no such request") << "none" << 1 << whole << -1;
}

void TestFaceMatchDaemon::onlyTheHeldRequest()
{
    QFETCH(QString, request);
    QFETCH(int, probes);
    QFETCH(int, probeBytes);
    QFETCH(int, code);

    CPermDaemonClient panel(m_profile);
    CPermTerminalClient terminal(m_profile);
    qint64 id = 0;
    if (request == QLatin1String("held")) {
        id = heldRequest(panel, terminal);
        QVERIFY(id > 0);
    } else if (request != QLatin1String("none")) {
        // Written straight into the store, with 60 seconds to live, so that the request exists and
        // is open but this process's terminal has not claimed it.
        QVERIFY(CIdentifyRequests(*m_store).queue(QLatin1String(CServiceHome::kStation), QStringLiteral("test"), now(),
                                                  now() + 60, id));
        if (request == QLatin1String("other terminal")) {
            qint64 claimed = 0;
            // Claims it under the name of a holder that is not this process. The daemon then finds
            // a claimed request, as in the held case, and has only the holder to tell the two
            // apart by.
            QVERIFY(CIdentifyRequests(*m_store).claimNext(QLatin1String(CServiceHome::kStation),
                                                          QStringLiteral("another host pid 1 peer x (uid 1, pid 1) connection 1"),
                                                          now(), claimed));
            QCOMPARE(claimed, id);
        }
    } else {
        // 1073741824, far above the ids that the few requests of this run reach.
        id = 1 << 30;
    }
    std::string probe = CFaceProbeBytes::encode(describe(m_probes.first()));
    // Cuts the probe to the row's length; at the full length it changes nothing.
    probe.resize(std::size_t(probeBytes));
    CPermMessage call(CPermOperation::MatchFaces, 0);
    call.addInt64(id);
    call.addBytes(model().toStdString());
    call.addInt(probes);
    for (int i = 0; i < probes; ++i)
        call.addBytes(probe);
    CPermMessage answer;
    // The call goes out through another client than the one that claimed the request, and the held
    // rows still expect 0: the request belongs to the process, not to one client object.
    QCOMPARE(CPermDaemonClient(m_profile).exchange(call, answer), code);
    // A refusal carries the code alone. An accepted call adds five fields for each probe, so one
    // probe gives 6 fields.
    QCOMPARE(answer.count(), code == 0 ? 1 + 5 * probes : 1);
    // A held request goes back the way it was claimed. The others were never claimed through
    // terminal, so they are closed in the store, where the update for the made-up id finds no row
    // to change.
    if (request == QLatin1String("held"))
        QVERIFY(terminal.release(id));
    else
        QVERIFY(m_store->run(QStringLiteral("UPDATE identify_requests SET state = 'cancelled' WHERE id = ?"), {id}));
    if (request == QLatin1String("held"))
        QCOMPARE(panel.cancelBIdentify(), 0);
}

// A station's or an administrator's peer may not have faces matched: -1,
// and an audit row names the peer and the operation.
void TestFaceMatchDaemon::otherRolesRefused_data()
{
    QTest::addColumn<QString>("role");
    QTest::newRow("station") << QStringLiteral("station");
    QTest::newRow("admin") << QStringLiteral("admin");
}

void TestFaceMatchDaemon::otherRolesRefused()
{
    QFETCH(QString, role);
    const QStringList own{CTestAccount::ownGroup()};
    // This process keeps only the role under test, and the terminal role goes to nobody, so a
    // refusal can come only from the role.
    QVERIFY(restartWithRoles(role == QLatin1String("station") ? own : QStringList(), {},
                             role == QLatin1String("admin") ? own : QStringList()));
    qint64 id = 0;
    // Queued in the store itself, because that works the same for both rows, whichever role this
    // process has. The id given to matchFaces below is thus that of a real request.
    QVERIFY(CIdentifyRequests(*m_store).queue(QLatin1String(CServiceHome::kStation), QStringLiteral("test"), now(),
                                              now() + 60, id));
    CPermTerminalClient terminal(m_profile);
    qint64 claimed = 0;
    // The claim is refused as well, which adds an audit row of its own before the one that this
    // test is after.
    QVERIFY(!terminal.claimNext(claimed));
    std::vector<SFaceIdentity> identities;
    QVERIFY(!terminal.matchFaces(id, model(), {describe(m_probes.first())}, identities));
    QVERIFY(identities.empty());
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT action") + kLastAudit).toString(),
             QStringLiteral("refused"));
    const QString note = m_home->scalar(m_profile, QStringLiteral("SELECT note") + kLastAudit).toString();
    // The operation's number tells the refusal of MatchFaces from that of the claim just before
    // it. The role in the text shows that the daemon took this process for the peer meant by the
    // row.
    QVERIFY2(note.contains(QStringLiteral("operation %1 is not for the roles %2")
                               .arg(CPermOperation::MatchFaces)
                               .arg(role)),
             qPrintable(note));
    // The actor is the system account behind the connection, here this process's effective user,
    // and not a login name from the users table.
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor") + kLastAudit).toString(),
             QString::fromLocal8Bit(getpwuid(geteuid())->pw_name));
    QVERIFY(m_store->run(QStringLiteral("UPDATE identify_requests SET state = 'cancelled' WHERE id = ?"), {id}));
    QVERIFY(restartAsUsual());
}

// faceterm in daemon mode as a terminal's own account, which cannot read
// the store: a clip of alice's photo identifies her for the panel (this
// process), and the audit names the account.
void TestFaceMatchDaemon::facetermThroughDaemon()
{
    if (m_accounts.isEmpty())
        QSKIP(qPrintable(CTestAccount::accountsUnavailable()));
    // Returns the reason why the account cannot get at the program, for instance a build directory
    // closed to others; empty means that it can.
    const QString unreachable = CTestAccounts::unreachable(QStringLiteral(FACETERM_PATH));
    if (!unreachable.isEmpty())
        QSKIP(qPrintable(unreachable));
    const QString account = m_accounts.first();
    // The clip shows a photo without a blink, and this test is about matching through the daemon,
    // so the liveness check is switched off.
    m_home->setSetting(QStringLiteral("face/liveness"), QStringLiteral("off"));
    openHomeToAccounts();
    QTemporaryDir clips;
    QVERIFY(clips.isValid());
    // QTemporaryDir makes a directory for its owner alone. The other account needs the right to
    // list it and to pass through it, and further down the right to read each image.
    QFile::setPermissions(clips.path(), QFile::permissions(clips.path()) | QFile::ExeOther | QFile::ReadOther);
    CFaceClip clip;
    clip.addDark(3);
    clip.addFace(CFacePhotos::read(m_probes.first()), 30);
    QString pattern;
    QString error;
    QVERIFY2(clip.writeImages(clips.path(), pattern, error), qPrintable(error));
    for (const QString &file : QDir(clips.path()).entryList(QDir::Files))
        QFile::setPermissions(clips.filePath(file), QFile::permissions(clips.filePath(file)) | QFile::ReadOther);

    CPermDaemonClient panel(m_profile);
    // The request is queued before faceterm starts, so one is waiting by the time it first asks.
    QCOMPARE(panel.startBIdentify(), 0);
    QProcess faceterm;
    faceterm.setProcessEnvironment(m_home->processEnvironment());
    faceterm.setProcessChannelMode(QProcess::MergedChannels);
    CTestAccounts::start(faceterm, account, QStringLiteral(FACETERM_PATH),
                         {QStringLiteral("--profile"), m_profile, QStringLiteral("--images"), pattern,
                          QStringLiteral("--once"), QStringLiteral("--device"), QStringLiteral("door-cam"),
                          QStringLiteral("--interval"), QStringLiteral("20")});
    QVERIFY(faceterm.waitForStarted(5000));
    std::string user, oneTime, device, picture, text;
    // 2 means that there is no answer yet. The loop asks every 50 ms for at most 60 seconds and
    // ends at any other code, success or failure.
    int code = 2;
    QElapsedTimer waited;
    waited.start();
    while (code == 2 && waited.elapsed() < 60000) {
        QTest::qWait(50);
        code = panel.getBIdentifyResult(user, oneTime, device, picture, text);
    }
    // The state is looked at first because waitForFinished returns false for a process that has
    // already ended, which would read as a time-out.
    const bool ended = faceterm.state() == QProcess::NotRunning || faceterm.waitForFinished(30000);
    // Read before the checks, so that each failure shows what faceterm had to say.
    const QByteArray said = faceterm.readAll();
    QVERIFY2(ended, said.constData());
    QVERIFY2(code == 0, said.constData());
    QCOMPARE(user, std::string("alice"));
    QCOMPARE(device, std::string("door-cam"));
    QVERIFY(!picture.empty());
    QVERIFY2(said.contains("identified alice, device door-cam"), said.constData());
    QCOMPARE(faceterm.exitCode(), 0);
    // The row is chosen by its action, not as the newest one, because calls made after the answer
    // may have added rows.
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor FROM audit WHERE action = 'identify-answer'"
                                                      " ORDER BY id DESC LIMIT 1"))
                 .toString(),
             account);
    // The claim notes the peer that the daemon saw, in the form that onlyTheHeldRequest imitates,
    // so the account's name must follow the word peer.
    QVERIFY(m_home->scalar(m_profile, QStringLiteral("SELECT claimed_by FROM identify_requests ORDER BY id DESC LIMIT 1"))
                .toString()
                .contains(QStringLiteral("peer ") + account));
    // The one-time password logs alice in, as after any identification.
    QCOMPARE(panel.userLogin(user, oneTime, 0, 0, "", false), 0);
}

// An administrator's permctl describes the faces of their own photos; the
// daemon enrols them with the same checks and the audit names the person.
// Nothing the daemon would have to read of theirs crosses.
void TestFaceMatchDaemon::faceVerbsThroughDaemon()
{
    if (m_accounts.isEmpty())
        QSKIP(qPrintable(CTestAccount::accountsUnavailable()));
    // The second account is the administrator's and the first the terminal's, in the order in
    // which initTestCase made them.
    const QString admin = m_accounts.at(1);
    openHomeToAccounts();
    QVERIFY(CServiceHome::addUser(*m_store, QStringLiteral("dave"), QString(), std::string(), {1}));
    const QStringList shimkus = CFacePhotos::of(QStringLiteral("John_Shimkus"));
    const QStringList salley = CFacePhotos::of(QStringLiteral("John_Salley"));
    // Within this test the lambda hides the method of the same name; both run the same query.
    const auto templatesOf = [this](const QString &login) {
        return m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*) FROM face_templates t JOIN users u ON "
                                                        "u.id = t.user_id WHERE u.login_name = ?"),
                              {login})
            .toInt();
    };
    const QString lastActor = QStringLiteral("SELECT actor") + kLastAudit;
    QString said;
    QCOMPARE(permctlAs(admin, {QStringLiteral("face"), QStringLiteral("add"), QStringLiteral("dave"),
                               QStringLiteral("--image"), shimkus.first()},
                       said),
             0);
    QVERIFY2(said.contains(QStringLiteral("photo ")), qPrintable(said));
    QCOMPARE(templatesOf(QStringLiteral("dave")), 1);
    // The audit must name the account that ran permctl, not the one the daemon runs as, or nobody
    // could tell who enrolled a face.
    QCOMPARE(m_home->scalar(m_profile, lastActor).toString(), admin);

    // One face, one account: alice's photo for dave is refused, then
    // enrolled with --force and the audit says so.
    const QStringList aliceAsDave{QStringLiteral("face"), QStringLiteral("add"), QStringLiteral("dave"),
                                  QStringLiteral("--image"), salley.first()};
    QCOMPARE(permctlAs(admin, aliceAsDave, said), 1);
    // Exit code 1 alone could have other causes. The text shows that the refusal came from the
    // likeness to alice, and the count after it that nothing was stored.
    QVERIFY2(said.contains(QStringLiteral("of user alice at")), qPrintable(said));
    QCOMPARE(templatesOf(QStringLiteral("dave")), 1);
    QCOMPARE(permctlAs(admin, aliceAsDave + QStringList{QStringLiteral("--force")}, said), 0);
    QCOMPARE(templatesOf(QStringLiteral("dave")), 2);
    QVERIFY(m_home->scalar(m_profile, QStringLiteral("SELECT note") + kLastAudit).toString().contains(
        QStringLiteral("forced")));

    QCOMPARE(permctlAs(admin, {QStringLiteral("face"), QStringLiteral("list"), QStringLiteral("dave")}, said), 0);
    // A listed template has its user's login name between two tabs, so two hits are two lines, one
    // for each template.
    QCOMPARE(said.count(QStringLiteral("\tdave\t")), 2);
    // permctlAs closes the input, so the consent has to come with the command. The removal also
    // matters to a later test: faceTestThroughDaemon expects the person in this photo to match
    // nobody.
    QCOMPARE(permctlAs(admin, {QStringLiteral("face"), QStringLiteral("remove"), QStringLiteral("dave"),
                               QStringLiteral("--yes")},
                       said),
             0);
    QCOMPARE(templatesOf(QStringLiteral("dave")), 0);
    QCOMPARE(m_home->scalar(m_profile, lastActor).toString(), admin);

    // A terminal's account may not enrol.
    QVERIFY(permctlAs(m_accounts.first(), aliceAsDave, said) != 0);
    QCOMPARE(templatesOf(QStringLiteral("dave")), 0);
    QCOMPARE(m_home->scalar(m_profile, lastActor).toString(), m_accounts.first());
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT action") + kLastAudit).toString(),
             QStringLiteral("refused"));
}

// Counts by joining on the login name, so a user who does not exist gives 0 just like one without
// templates.
int TestFaceMatchDaemon::templatesOf(const QString &login)
{
    return m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*) FROM face_templates t JOIN users u ON "
                                                    "u.id = t.user_id WHERE u.login_name = ?"),
                          {login})
        .toInt();
}

// Builds the raw call, so that a test can send what permctl itself would hold back, such as a
// photo that is too large or is no picture. For TestFaces the fields are the model, the user, a
// count of 1 and the probe; photo is not used.
CPermMessage TestFaceMatchDaemon::adminFaceCall(quint16 op, const QString &user, const std::vector<float> &probe,
                                                const std::string &photo)
{
    CPermMessage call(op, 0);
    if (op == CPermOperation::TestFaces) {
        call.addBytes(model().toStdString());
        call.addBytes(user.toStdString());
        call.addInt(1);
        call.addBytes(CFaceProbeBytes::encode(probe));
        return call;
    }
    // An enrolment begins with the number of command words and the words themselves, then the
    // number of photos. Each photo brings its label, the model, the probe, a number, the file's
    // name and its bytes; the order has to match what the daemon reads.
    const QStringList args{QStringLiteral("face"), QStringLiteral("add"), user, QStringLiteral("--keep-photo")};
    call.addInt(args.size());
    for (const QString &arg : args)
        call.addBytes(arg.toStdString());
    call.addInt(1);
    // This label comes back in the daemon's errors: keptPhotoCheckedInDaemon looks for it in front
    // of the word refused.
    call.addBytes("photo sent.jpg");
    call.addBytes(model().toStdString());
    call.addBytes(CFaceProbeBytes::encode(probe));
    call.addInt(900000);
    call.addBytes("sent.jpg");
    call.addBytes(photo);
    return call;
}

// face test by an administrator through the daemon, and by root on the
// store: the same users, distances, verdict and exit code, for a photo and
// for the frames of a clip (with the terminal's vote over them).
void TestFaceMatchDaemon::faceTestThroughDaemon_data()
{
    QTest::addColumn<int>("probe"); // of m_probes
    QTest::addColumn<QString>("only");
    QTest::addColumn<bool>("frames");
    QTest::addColumn<int>("code");

    // A result of 0 needs a match, and with a user named, a match with that user: alice's photo
    // gives 0 when asked openly and 1 when asked about bob. Probe 4 is nobody's only because
    // faceVerbsThroughDaemon has taken dave's templates away again.
    QTest::newRow("alice's photo") << 0 << QString() << false << 0;
    QTest::newRow("alice's photo, asked about bob") << 0 << QStringLiteral("bob") << false << 1;
    QTest::newRow("nobody enrolled") << 4 << QString() << false << 1;
    QTest::newRow("no such user") << 0 << QStringLiteral("nobody-such") << false << 1;
    QTest::newRow("frames of bob") << 1 << QStringLiteral("bob") << true << 0;
}

void TestFaceMatchDaemon::faceTestThroughDaemon()
{
    if (geteuid() != 0)
        QSKIP("accounts and groups are made as root only");
    QFETCH(int, probe);
    QFETCH(QString, only);
    QFETCH(bool, frames);
    QFETCH(int, code);
    openHomeToAccounts();
    QTemporaryDir clips;
    QVERIFY(clips.isValid());
    QStringList args{QStringLiteral("face"), QStringLiteral("test")};
    if (!only.isEmpty())
        args << only;
    if (frames) {
        // The clip is read by the administrator's account as well as by root, so the directory and
        // its files are opened to others. The single photo needs no such step here, as it is used
        // where it lies.
        QFile::setPermissions(clips.path(), QFile::permissions(clips.path()) | QFile::ExeOther | QFile::ReadOther);
        CFaceClip clip;
        clip.addDark(2);
        clip.addFace(CFacePhotos::read(m_probes.at(probe)), 6);
        QString pattern;
        QString error;
        QVERIFY2(clip.writeImages(clips.path(), pattern, error), qPrintable(error));
        for (const QString &file : QDir(clips.path()).entryList(QDir::Files))
            QFile::setPermissions(clips.filePath(file), QFile::permissions(clips.filePath(file)) | QFile::ReadOther);
        args << QStringLiteral("--images") << pattern;
    } else {
        args << QStringLiteral("--image") << m_probes.at(probe);
    }
    QString direct;
    QString throughDaemon;
    // root's permctl works on the store itself and the administrator's goes through the daemon,
    // with the same arguments for both.
    QCOMPARE(permctlAs(QStringLiteral("root"), args, direct), code);
    QCOMPARE(permctlAs(m_accounts.at(1), args, throughDaemon), code);
    // The whole output is compared, so a distance or a line that differs on one path fails here
    // even when both exit with the same code.
    QCOMPARE(throughDaemon, direct);
    if (only == QLatin1String("nobody-such")) {
        QVERIFY2(direct.contains(QStringLiteral("no user 'nobody-such'")), qPrintable(direct));
        // For an unknown user there is no table of distances to look at, so the checks below do
        // not apply.
        return;
    }
    QVERIFY2(direct.contains(QStringLiteral("template(s) of")), qPrintable(direct));
    // The expected names are fixed: bob for frames and alice for a photo. A new row with code 0
    // that is about someone else needs this check changed along with it.
    if (code == 0)
        QVERIFY2(direct.contains(frames ? QStringLiteral("the terminal would answer bob\n")
                                        : QStringLiteral(", margin 0.05: alice\n")),
                 qPrintable(direct));
    // No descriptor of the store in what the administrator saw.
    for (const QVariant &blob : m_home->query(m_profile, QStringLiteral("SELECT descriptor FROM face_templates")))
        QVERIFY(!throughDaemon.toLatin1().contains(blob.toByteArray()));
}

// face add --keep-photo by an administrator: the daemon keeps the very
// bytes of the photo beside the template; a call past max_admin_call_kib is
// refused in permctl, naming the setting, and nothing is enrolled.
void TestFaceMatchDaemon::keptPhotoThroughDaemon()
{
    if (geteuid() != 0)
        QSKIP("accounts and groups are made as root only");
    const QString admin = m_accounts.at(1);
    openHomeToAccounts();
    QVERIFY(CServiceHome::addUser(*m_store, QStringLiteral("erin"), QString(), std::string(), {1}));
    const QString photo = CFacePhotos::of(QStringLiteral("John_Savage")).first();
    QString said;
    QCOMPARE(permctlAs(admin, {QStringLiteral("face"), QStringLiteral("add"), QStringLiteral("erin"),
                               QStringLiteral("--image"), photo, QStringLiteral("--keep-photo")},
                       said),
             0);
    QFile file(photo);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte with the file, so a photo that was decoded and encoded again on its
    // way would fail even if it looked the same.
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT t.photo FROM face_templates t JOIN users u ON "
                                                      "u.id = t.user_id WHERE u.login_name = 'erin'"))
                 .toByteArray(),
             file.readAll());
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor") + kLastAudit).toString(), admin);

    // A larger photo than the daemon takes in one call: 64 KiB at least.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ReadOther);
    const QString large = dir.filePath(QStringLiteral("large.bmp"));
    // A BMP is written without compression, so a photo of modest size passes 64 KiB: 200 x 200
    // pixels at 3 bytes each are 120000 bytes, against a limit of 65536.
    QVERIFY(cv::imwrite(large.toStdString(), CFacePhotos::read(photo)));
    QVERIFY(QFileInfo(large).size() > 64 * 1024);
    QFile::setPermissions(large, QFile::permissions(large) | QFile::ReadOther);
    // Set before the restart that follows, so that the new daemon starts with the small limit;
    // permctl reads the same settings when it runs.
    m_home->setSetting(QStringLiteral("permd/max_admin_call_kib"), 64);
    // This process an administrator too (and nothing whose calls may be
    // larger), for the call sent as is.
    QVERIFY(restartWithRoles({}, {m_terminalGroup}, {CTestAccount::ownGroup(), m_adminGroup}));
    // The settings were written again since the last time, so the home is opened once more before
    // the account has to read them.
    openHomeToAccounts();
    QCOMPARE(permctlAs(admin, {QStringLiteral("face"), QStringLiteral("add"), QStringLiteral("erin"),
                               QStringLiteral("--image"), large, QStringLiteral("--keep-photo")},
                       said),
             1);
    // The text must name the setting, so that an administrator knows what to raise. The one
    // template counted after it is that of the first photo, enrolled above.
    QVERIFY2(said.contains(QStringLiteral("permd/max_admin_call_kib")), qPrintable(said));
    QCOMPARE(templatesOf(QStringLiteral("erin")), 1);
    // The daemon holds to it too: a call past it closes the connection
    // unread, which is no refusal of a role.
    const int refusals = m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = "
                                                                  "'refused'")).toInt();
    QFile bmp(large);
    QVERIFY(bmp.open(QIODevice::ReadOnly));
    const QByteArray bytes = bmp.readAll();
    CPermMessage answer;
    // Sent without permctl, whose own check would stop it first, so this reaches the limit in the
    // daemon. Here -1 is the failed exchange on a closed connection; the unchanged number of
    // refused rows tells it from a refusal of the role.
    QCOMPARE(sendCall(adminFaceCall(CPermOperation::EnrolPhotos, QStringLiteral("erin"), describe(photo),
                               std::string(bytes.constData(), std::size_t(bytes.size()))),
                 answer),
             -1);
    QCOMPARE(templatesOf(QStringLiteral("erin")), 1);
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = 'refused'")).toInt(),
             refusals);
    // The limit becomes 16448 KiB, so that the small one does not outlast this test:
    // adminFaceOpsRefused sends a whole photo later and must be refused for its role, not for its
    // size.
    m_home->setSetting(QStringLiteral("permd/max_admin_call_kib"), 16384 + 64);
    QVERIFY(restartAsUsual());
}

// A photo sent to be kept is checked in the daemon as every picture from
// outside, from its header: what is not a picture, or claims more pixels
// than the product decodes, is refused and nothing is enrolled.
void TestFaceMatchDaemon::keptPhotoCheckedInDaemon_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<QString>("refusal");

    // A BMP header that claims 5000 x 5000 pixels, and little behind it.
    QByteArray huge("BM");
    // Appends the lowest byte first, as BMP stores its numbers: 5000 is 0x1388 and becomes 88 13
    // 00 00.
    const auto le32 = [](QByteArray &b, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    // The file header takes 14 bytes and the info header 40, so the pixels start at 54 and the
    // file is 54 + 64 = 118 bytes long. Size and offset agree with the data, which leaves the
    // dimensions as the thing to refuse.
    le32(huge, 54 + 64);
    le32(huge, 0);
    le32(huge, 54);
    le32(huge, 40);
    le32(huge, 5000);
    le32(huge, 5000);
    // Two 16-bit fields, low byte first: one colour plane and 24 bits per pixel.
    huge.append(char(1)).append(char(0)).append(char(24)).append(char(0));
    // The last six fields of the info header, 24 bytes, stay zero; with the 16 bytes before them
    // they make up its 40.
    for (int i = 0; i < 6; ++i)
        le32(huge, 0);
    // 5000 x 5000 pixels at 3 bytes would be 75 million bytes, and only 64 follow. The refusal
    // expected is about the size in pixels, so it has to come from the header and not from a
    // failed attempt to decode.
    huge.append(QByteArray(64, '\0'));
    QTest::newRow("not a picture") << QByteArray("these bytes are no picture") << "not a PNG, JPEG, BMP or GIF";
    QTest::newRow("a huge picture's header") << huge << "larger than 4096 pixels a side";
}

void TestFaceMatchDaemon::keptPhotoCheckedInDaemon()
{
    QFETCH(QByteArray, photo);
    QFETCH(QString, refusal);
    QVERIFY(restartWithRoles({}, {}, {CTestAccount::ownGroup()}));
    // The first row adds fred. For the second he is already there and addUser fails, which is
    // accepted as long as he has no templates.
    QVERIFY(CServiceHome::addUser(*m_store, QStringLiteral("fred"), QString(), std::string(), {1})
            || templatesOf(QStringLiteral("fred")) == 0);
    CPermMessage answer;
    // 1 and not -1: the daemon accepts the call and answers it with an error, unlike a call from
    // the wrong role. The descriptor is from a real photo, so that the bytes sent as the picture
    // are what is wrong.
    QCOMPARE(sendCall(adminFaceCall(CPermOperation::EnrolPhotos, QStringLiteral("fred"),
                               describe(CFacePhotos::of(QStringLiteral("John_Savage")).first()),
                               std::string(photo.constData(), std::size_t(photo.size()))),
                 answer),
             1);
    std::string errors;
    // Field 2 holds the error text. It is compared because other failures, such as an unknown
    // user, give code 1 too.
    QVERIFY(answer.bytesAt(2, errors));
    QVERIFY2(QString::fromStdString(errors).contains(QStringLiteral("photo sent.jpg refused: ") + refusal),
             errors.c_str());
    QCOMPARE(templatesOf(QStringLiteral("fred")), 0);
    QVERIFY(restartAsUsual());
}

// face test's and kept photos' operations are an administrator's: a
// station's or a terminal's peer gets -1, and an audit row names the peer.
void TestFaceMatchDaemon::adminFaceOpsRefused_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("operation");
    // Two roles by two operations make four rows; the row names are formatted, so a failure shows
    // which pair it was.
    for (const char *role : {"station", "terminal"}) {
        QTest::addRow("%s, TestFaces", role) << QString::fromLatin1(role) << int(CPermOperation::TestFaces);
        QTest::addRow("%s, EnrolPhotos", role) << QString::fromLatin1(role) << int(CPermOperation::EnrolPhotos);
    }
}

void TestFaceMatchDaemon::adminFaceOpsRefused()
{
    QFETCH(QString, role);
    QFETCH(int, operation);
    const QStringList own{CTestAccount::ownGroup()};
    // This process gets the one role under test and nobody is an administrator, so neither
    // operation may be served.
    QVERIFY(restartWithRoles(role == QLatin1String("station") ? own : QStringList(),
                             role == QLatin1String("terminal") ? own : QStringList(), {}));
    QFile file(m_probes.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray photo = file.readAll();
    // Counted beforehand and not assumed to be four, so the check holds however many photos alice
    // was enrolled from.
    const int before = templatesOf(QStringLiteral("alice"));
    CPermMessage answer;
    QCOMPARE(sendCall(adminFaceCall(quint16(operation), QStringLiteral("alice"), describe(m_probes.first()),
                               std::string(photo.constData(), std::size_t(photo.size()))),
                 answer),
             -1);
    // Only the code comes back, with no text that would tell the peer about alice or her
    // templates.
    QCOMPARE(answer.count(), 1);
    QCOMPARE(templatesOf(QStringLiteral("alice")), before);
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT action") + kLastAudit).toString(),
             QStringLiteral("refused"));
    const QString note = m_home->scalar(m_profile, QStringLiteral("SELECT note") + kLastAudit).toString();
    // The number and the role together show that this very call was refused, and for the right
    // reason, not some earlier one.
    QVERIFY2(note.contains(QStringLiteral("operation %1 is not for the roles %2").arg(operation).arg(role)),
             qPrintable(note));
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor") + kLastAudit).toString(),
             QString::fromLocal8Bit(getpwuid(geteuid())->pw_name));
    QVERIFY(restartAsUsual());
}

// The daemon matches, enrols and tests faces without the face engine: after
// it has served each of those, none of dlib, OpenCV or the engine's library
// is mapped into it.
void TestFaceMatchDaemon::daemonWithoutFaceEngine()
{
    const QStringList own{CTestAccount::ownGroup()};
    // One process needs all three roles here: station to queue, terminal to claim and match,
    // administrator to test and enrol. The restart also gives a new process, so what is mapped
    // later comes from its start and this test's calls alone.
    QVERIFY(restartWithRoles(own, own, own));
    CPermDaemonClient panel(m_profile);
    CPermTerminalClient terminal(m_profile);
    const qint64 id = heldRequest(panel, terminal);
    QVERIFY(id > 0);
    std::vector<SFaceIdentity> identities;
    QVERIFY(terminal.matchFaces(id, model(), {describe(m_probes.first())}, identities));
    QCOMPARE(identities.front().loginName, QStringLiteral("alice"));
    CPermMessage answer;
    // The empty name asks about no user in particular, so a match with anyone gives 0.
    QCOMPARE(sendCall(adminFaceCall(CPermOperation::TestFaces, QString(), describe(m_probes.first()), std::string()),
                 answer),
             0);
    // An unknown user and bytes that are no picture: the enrolment is served far enough to answer
    // with 1, and the store is left as it was.
    QCOMPARE(sendCall(adminFaceCall(CPermOperation::EnrolPhotos, QStringLiteral("nobody-such"), describe(m_probes.first()),
                               std::string("no picture")),
                 answer),
             1);
    // Read after the calls and not before, because a library that is loaded only on first use
    // would not show up earlier.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(m_daemon->pid()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    // The matching library has to be there. This shows that the list was read and belongs to the
    // daemon; with an empty text the checks for missing names below would pass without proving a
    // thing.
    QVERIFY(mapped.contains(QStringLiteral("libface_match.so")));
    // Parts of names are enough, since the mapped paths carry directories and version suffixes
    // around them.
    for (const char *engine : {"libdlib", "libopencv", "libface_engine"})
        QVERIFY2(!mapped.contains(QLatin1String(engine)), engine);
    QVERIFY(terminal.release(id));
    QCOMPARE(panel.cancelBIdentify(), 0);
    QVERIFY(restartAsUsual());
}

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFaceMatchDaemon)
#include "tst_facematch_daemon.moc"
