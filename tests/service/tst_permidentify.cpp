// Face identification through the service against real stores: the station's
// side through the service, the terminal's side through the store classes on
// a connection of its own, as a terminal process has it.
#include "CIdentification.h"
#include "CIdentifyPoll.h"
#include "CIdentifyRequests.h"
#include "COneTimePassword.h"
#include "CPermMngService.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

#include <memory>

using tqm_service::CIdentification;
using tqm_service::CIdentifyRequests;
using tqm_service::COneTimePassword;
using tqm_service::CPermMngService;
using tqm_service::CPermStore;
using tqm_service::SIdentifyAnswer;
using tqm_service::SUsergIdName;

namespace {

// Every user the tests add gets this password, so any of them can also log in without an
// identification.
const std::string kPw = "pass-word";

// Builds what a terminal sends back. The device tag is set for each code, so a poll that must come
// back without one really had something to drop; a picture goes with code 0 alone.
SIdentifyAnswer answer(int code, const QString &user, const QString &text = QString())
{
    SIdentifyAnswer a;
    a.code = code;
    a.userName = user;
    a.deviceTag = QStringLiteral("T-7");
    a.errorText = text;
    // The length is passed because the bytes contain zeros, where a constructor without a length
    // would stop. 8 signature bytes, 2 zeros, 4 letters and the literal's own closing zero make
    // 15.
    if (code == 0)
        a.image = QByteArray("\x89PNG\r\n\x1a\n\0\0face", 15);
    return a;
}

// Whole seconds, the unit in which the tests write expires_at and refused_until; now() - 1 is
// therefore the nearest moment that is surely past.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// Each test makes a profile of its own for each data row, so counts over whole tables see that
// row's work and nothing else. The tests drive the service directly and play the terminal with
// claim() and reply(), which open a separate store each time. What is shared is the home folder
// and the locale codec, and a test that changes either must put it back.
class TestPermIdentify : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void identified_data();
    void identified();
    void identifiedNameOnLatin1Station_data();
    void identifiedNameOnLatin1Station();
    void oneTimePasswordRules_data();
    void oneTimePasswordRules();
    void oneTimePasswordFormat();
    void unidentified_data();
    void unidentified();
    void timeout_data();
    void timeout();
    void cancel_data();
    void cancel();
    void fallbackToPassword_data();
    void fallbackToPassword();
    void storeDownThenBack();

private:
    // A new profile of backend with users alice and ivan in group 10; empty
    // when it cannot be made (no PostgreSQL server).
    QString seededProfile(const QString &backend, const QVariantMap &extra = QVariantMap());
    // The terminal's side: claims the station's next request; 0 when none.
    qint64 claim(const QString &profile);
    // The return value tells whether the store could be used, accepted whether the answer was
    // taken. A refused answer is thus true with accepted false, and callers have to look at both.
    bool reply(const QString &profile, qint64 id, SIdentifyAnswer a, bool &accepted);
    // One whole identification that a terminal answers with a; the poll that ended it.
    CIdentifyPoll identify(CPermMngService &service, const QString &profile, const SIdentifyAnswer &a);
    // Counts the audit rows with exactly this action and code; rows of the same action with
    // another code are left out.
    int auditCount(const QString &profile, const QString &action, int code);

    // m_home is built from m_pg, so m_pg is declared first: members are destroyed in reverse order
    // and the server object outlives the home.
    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
};

void TestPermIdentify::initTestCase()
{
    // Fixes the local encoding, so that results do not hang on the machine's locale.
    // identifiedNameOnLatin1Station() switches it for a while and relies on UTF-8 being the value
    // to go back to.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

QString TestPermIdentify::seededProfile(const QString &backend, const QVariantMap &extra)
{
    // An empty name is passed on as it is, for PROFILE to tell a missing server from a real
    // failure.
    const QString profile = m_home->addProfile(backend, extra);
    if (profile.isEmpty())
        return profile;
    CPermStore store(profile, QStringLiteral("seed"));
    // The chain stops at the first step that fails and the caller gets an empty name. The group
    // goes in before the users, who are put into it by its number.
    const bool ok = store.open() && store.addGroup(10, QStringLiteral("ops"), {QStringLiteral("login")})
        && CServiceHome::addUser(store, QStringLiteral("alice"), QStringLiteral("Alice"), kPw, {10})
        && CServiceHome::addUser(store, QStringLiteral("ivan"), QString(), kPw, {10});
    return ok ? profile : QString();
}

// A macro and not a function, because it declares the profile variable in the test and QVERIFY has
// to return from the test itself. An empty profile goes to BI_REQUIRE_PG first when the backend is
// postgres; for sqlite it is a plain failure. The ## drops the comma when no extra settings are
// given.
#define PROFILE(backend, profile, ...)                                                   \
    const QString profile = seededProfile(backend, ##__VA_ARGS__);                       \
    if (profile.isEmpty() && backend == QLatin1String("postgres"))                       \
        BI_REQUIRE_PG(m_pg);                                                             \
    QVERIFY(!profile.isEmpty())

// A store that fails also gives 0, the same as no request waiting; the warning in the test log is
// what tells the two apart.
qint64 TestPermIdentify::claim(const QString &profile)
{
    CPermStore store(profile, QStringLiteral("terminal"));
    qint64 id = 0;
    if (!store.open()
        || !CIdentifyRequests(store).claimNext(QLatin1String(CServiceHome::kStation), QStringLiteral("t1"), now(), id))
        qWarning("claim: %s", qPrintable(store.lastError()));
    return id;
}

// Answers under the same name "t1" that claim() uses, so the answer comes from the terminal that
// holds the request.
bool TestPermIdentify::reply(const QString &profile, qint64 id, SIdentifyAnswer a, bool &accepted)
{
    CPermStore store(profile, QStringLiteral("terminal"));
    return store.open() && CIdentifyRequests(store).answer(id, QStringLiteral("t1"), now(), a, accepted);
}

// Runs start, claim, answer and one poll in that order. If a step before the poll fails, the
// result has code -99, which no test expects, so the caller's comparison fails there.
CIdentifyPoll TestPermIdentify::identify(CPermMngService &service, const QString &profile, const SIdentifyAnswer &a)
{
    CIdentifyPoll failed;
    failed.code = -99;
    if (service.startBIdentify() != 0)
        return failed;
    const qint64 id = claim(profile);
    bool accepted = false;
    if (id == 0 || !reply(profile, id, a, accepted) || !accepted)
        return failed;
    return CIdentifyPoll::once(service);
}

int TestPermIdentify::auditCount(const QString &profile, const QString &action, int code)
{
    return m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = ? AND code = ?"),
                          {action, code})
        .toInt();
}

void TestPermIdentify::identified_data()
{
    CServiceHome::backendRows();
}

// Follows one request through all its polls: 2 while queued, 2 while claimed, 0 with the result,
// then 3 because the result was handed out. After that it uses the one-time password and looks at
// what is left in the store, the audit trail and the files.
void TestPermIdentify::identified()
{
    QFETCH(QString, backend);
    PROFILE(backend, profile);
    CPermMngService service(profile);
    const SIdentifyAnswer a = answer(0, QStringLiteral("alice"));

    QCOMPARE(service.startBIdentify(), 0);
    CIdentifyPoll p = CIdentifyPoll::once(service);
    QCOMPARE(p.code, 2); // queued, no terminal yet
    // A poll that is still waiting must carry no part of a result, nor an error text.
    QVERIFY(p.userName.empty() && p.tempPwd.empty() && p.devTag.empty() && p.image.empty() && p.error.isEmpty());
    const qint64 id = claim(profile);
    QVERIFY(id > 0);
    QCOMPARE(claim(profile), 0); // claimed once
    QCOMPARE(CIdentifyPoll::once(service).code, 2); // claimed, not answered
    bool accepted = false;
    QVERIFY(reply(profile, id, a, accepted));
    QVERIFY(accepted);
    // The second answer is a proper call that comes too late: the store call succeeds and accepted
    // turns false. The poll below must still show the first answer, code 0, and not this code 1.
    QVERIFY(reply(profile, id, answer(1, QString()), accepted));
    QVERIFY(!accepted); // answered once

    p = CIdentifyPoll::once(service);
    QCOMPARE(p.code, 0);
    QCOMPARE(p.userName, std::string("alice"));
    QCOMPARE(p.devTag, std::string("T-7"));
    // Compares all bytes, including the zeros inside the picture, so a copy cut at the first zero
    // would show.
    QCOMPARE(QByteArray::fromStdString(p.image), a.image);
    QVERIFY(p.error.isEmpty());
    // 24 random bytes are 192 bits; at 6 bits a character that is exactly 32 characters, so there
    // is no padding to allow for.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32}$")).match(QString::fromStdString(p.tempPwd)).hasMatch());
    // Taken once: the request is over.
    const CIdentifyPoll after = CIdentifyPoll::once(service);
    QCOMPARE(after.code, 3);
    QCOMPARE(after.error, QString::fromUtf8(CIdentification::kNotRunning));

    std::vector<SUsergIdName> groups;
    // The name from the poll is passed on unchanged; alice was seeded into group 10 alone, hence
    // one entry.
    QCOMPARE(service.getUserGroups(p.userName, groups), 0);
    QCOMPARE(int(groups.size()), 1);

    // The panel logs the user in with the one-time password, as with a password.
    QCOMPARE(service.userLogin(p.userName, p.tempPwd, 0, 30, "", false), 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), 1);
    // The same password a second time gets -1011, the code a wrong password gets too.
    QCOMPARE(service.userLogin(p.userName, p.tempPwd, 0, 30, "", false), -1011);

    // The picture left the store with the answer; the password is there only as a digest.
    QVERIFY(m_home->scalar(profile, QStringLiteral("SELECT image FROM identify_requests WHERE id = ?"), {id}).isNull());
    // The query needs no WHERE, as this profile has had one identification. It also shows that the
    // row stays after the password is used, which is why a second use can be told from a guess.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT password_hash FROM one_time_passwords")).toByteArray(),
             COneTimePassword::digest(p.tempPwd));
    // The request keeps the id of the password it led to, so the two rows can be brought together
    // without the password itself.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT otp_id FROM identify_requests WHERE id = ?"), {id}),
             m_home->scalar(profile, QStringLiteral("SELECT id FROM one_time_passwords")));

    // The audit trail has the outcome with the user and the device, and both logins.
    QCOMPARE(auditCount(profile, QStringLiteral("identify"), 0), 1);
    // No code in the condition: the count above and the single start in this test leave one
    // identify row to read.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT user_name FROM audit WHERE action = 'identify'")).toByteArray(),
             QByteArray("alice"));
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT note FROM audit WHERE action = 'identify'")).toByteArray(),
             QByteArray("T-7"));
    // Three rows in order of writing: the identification, the login that worked and the one that
    // was refused. Even the refused login is recorded under the user's name.
    QCOMPARE(m_home->query(profile, QStringLiteral("SELECT login_name FROM audit WHERE action LIKE '%ident%'"
                                                   " OR action = 'login-otp' ORDER BY id")),
             (QVariantList{QStringLiteral("alice"), QStringLiteral("alice"), QStringLiteral("alice")}));
    QCOMPARE(auditCount(profile, QStringLiteral("login-otp"), 0), 1);
    QCOMPARE(auditCount(profile, QStringLiteral("login-otp"), -1011), 1);

    // Never the one-time password: not in the store, its files or the log.
    const QByteArray secret = QByteArray::fromStdString(p.tempPwd);
    // Looks into the tables first and then into every file below the home folder, as raw bytes, so
    // a copy in a database file or a log would be found as well.
    for (const QString &table : {QStringLiteral("audit"), QStringLiteral("one_time_passwords"),
                                 QStringLiteral("identify_requests"), QStringLiteral("sessions")})
        QVERIFY2(!m_home->dump(profile, table).contains(secret), qPrintable(table));
    QDirIterator files(m_home->path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains(secret), qPrintable(f.fileName()));
    }
}

void TestPermIdentify::identifiedNameOnLatin1Station_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("user");
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        // In Latin-1 the u umlaut is the single byte FC, which is not valid UTF-8, so this name
        // can be told from UTF-8 by its bytes. The next row's name cannot, and that is what makes
        // it the harder case.
        QTest::addRow("%s: umlaut", qPrintable(backend)) << backend << QStringLiteral("J\u00fcrgen");
        // Its Latin-1 bytes C3 A9 are valid UTF-8 too, for a name nobody has.
        QTest::addRow("%s: Latin-1 bytes that read as UTF-8", qPrintable(backend))
            << backend << QStringLiteral("Ren\u00c3\u00a9");
    }
}

// The panel hands the identified name back to getUserGroups as it got it,
// and sends a typed name in the local encoding.
void TestPermIdentify::identifiedNameOnLatin1Station()
{
    QFETCH(QString, backend);
    QFETCH(QString, user);
    PROFILE(backend, profile);
    {
        // The user is added in a scope of its own while the codec is still UTF-8; the store is
        // closed before the station's encoding changes.
        CPermStore store(profile, QStringLiteral("latin1-seed"));
        QVERIFY(CServiceHome::addUser(store, user, QString(), kPw, {10}));
    }
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    // The codec belongs to the whole process, and a failing QCOMPARE returns early. The guard
    // restores it on every way out, or the tests after this one would run with Latin-1.
    const auto restore = qScopeGuard([] { QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8")); });
    CPermMngService service(profile);
    const CIdentifyPoll p = identify(service, profile, answer(0, user));
    QCOMPARE(p.code, 0);
    // The name comes out as UTF-8 although the local encoding is now Latin-1.
    QCOMPARE(QByteArray::fromStdString(p.userName), user.toUtf8());

    std::vector<SUsergIdName> groups;
    QCOMPARE(service.getUserGroups(p.userName, groups), 0);
    QCOMPARE(int(groups.size()), 1);
    QCOMPARE(groups.front().usergId, 10);
    const std::string latin1 = user.toLatin1().toStdString();
    // Makes sure the two spellings differ in bytes; otherwise the lookup below would just repeat
    // the one above.
    QVERIFY(latin1 != p.userName);
    groups.clear();
    QCOMPARE(service.getUserGroups(latin1, groups), 0);
    QCOMPARE(int(groups.size()), 1);
    // The password was issued for the name in UTF-8 and is used here with the name in Latin-1, so
    // both must lead to the same user.
    QCOMPARE(service.userLogin(latin1, p.tempPwd, 0, 30, "", false), 0);
    QCOMPARE(service.userLogin(latin1, kPw, 0, 30, "", false), 2);
}

void TestPermIdentify::oneTimePasswordRules_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("use");
    QTest::addColumn<bool>("stillUsable"); // the right login afterwards succeeds
    QTest::addColumn<int>("failures");     // alice's failure count after the use
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        // The columns after the name: can the password still be used afterwards, and how many
        // failures alice then has.
        const auto row = [&](const char *use, bool usable, int failures) {
            QTest::addRow("%s: %s", qPrintable(backend), use)
                << backend << QString::fromLatin1(use) << usable << failures;
        };
        // A spent one-time password is no guess: it does not count towards
        // the lock. Where it is not one (another station, a password check),
        // it is a wrong password like any other.
        row("replay", false, 0);
        row("expired", false, 0);
        row("other station", true, 1);
        // The failure is counted for ivan, whose name was given, so alice stays at 0 and her
        // password stays usable.
        row("other user", true, 0);
        row("password check", true, 1);
        row("verify only", true, 1);
    }
}

// Gets one password for alice, uses it in a way that must be refused with -1011, then tries the
// proper login. That last login shows whether the refused use has spent the password.
void TestPermIdentify::oneTimePasswordRules()
{
    QFETCH(QString, backend);
    QFETCH(QString, use);
    QFETCH(bool, stillUsable);
    QFETCH(int, failures);
    PROFILE(backend, profile);
    CPermMngService service(profile);
    const CIdentifyPoll p = identify(service, profile, answer(0, QStringLiteral("alice")));
    QCOMPARE(p.code, 0);
    const QString failuresOf = QStringLiteral("SELECT failures FROM users WHERE login_name = ?");

    int code = 0;
    if (use == QLatin1String("replay")) {
        // The first login has to work, or the second would not be a replay; just the second one's
        // code is checked below.
        QCOMPARE(service.userLogin("alice", p.tempPwd, 10, 0, "", false), 0);
        code = service.userLogin("alice", p.tempPwd, 10, 0, "", false);
    } else if (use == QLatin1String("expired")) {
        // Moves the expiry into the past in place of waiting for it. The table holds one row, so
        // no condition is needed.
        m_home->query(profile, QStringLiteral("UPDATE one_time_passwords SET expires_at = ?"), {now() - 1});
        code = service.userLogin("alice", p.tempPwd, 10, 0, "", false);
    } else if (use == QLatin1String("other station")) {
        // The name is changed before the second service is made and put back once that service is
        // gone, so the login at the end of the test comes from the right station again.
        m_home->setSetting(QStringLiteral("station/name"), QStringLiteral("other-station"));
        {
            CPermMngService elsewhere(profile);
            code = elsewhere.userLogin("alice", p.tempPwd, 10, 0, "", false);
        }
        m_home->setSetting(QStringLiteral("station/name"), QLatin1String(CServiceHome::kStation));
    } else if (use == QLatin1String("other user")) {
        code = service.userLogin("ivan", p.tempPwd, 10, 0, "", false);
        // To another user it is just a wrong password.
        QCOMPARE(m_home->scalar(profile, failuresOf, {QStringLiteral("ivan")}).toInt(), 1);
    } else if (use == QLatin1String("password check")) {
        code = service.checkUserPwd("alice", p.tempPwd);
    } else {
        // The same call as a login except for the last argument, true here; it must neither open a
        // session nor spend the password.
        code = service.userLogin("alice", p.tempPwd, 10, 0, "", true);
    }
    QCOMPARE(code, -1011);
    QCOMPARE(m_home->scalar(profile, failuresOf, {QStringLiteral("alice")}).toInt(), failures);
    // The one session of the replay row comes from its first login; no refused use may open one.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(),
             use == QLatin1String("replay") ? 1 : 0);

    QCOMPARE(service.userLogin("alice", p.tempPwd, 10, 0, "", false), stillUsable ? 0 : -1011);
}

// Checks the password class without service or store: length, randomness and the form of the
// digest.
void TestPermIdentify::oneTimePasswordFormat()
{
    const std::string a = COneTimePassword::generate();
    const std::string b = COneTimePassword::generate();
    QCOMPARE(int(a.size()), COneTimePassword::kTextLength);
    QVERIFY(a != b);
    // 24 random bytes: at least 128 bits.
    QVERIFY(COneTimePassword::kRandomBytes * 8 >= 128);
    const QByteArray digest = COneTimePassword::digest(a);
    // 64 hex digits are 32 bytes, or 256 bits, as the prefix says.
    QVERIFY2(QRegularExpression(QStringLiteral("^blake2b256\\$[0-9a-f]{64}$")).match(QString::fromLatin1(digest)).hasMatch(),
             digest.constData());
    // The digest has no salt: equal passwords give equal digests. identified() depends on this
    // when it compares the stored value with a digest worked out anew.
    QCOMPARE(COneTimePassword::digest(a), digest);
    QVERIFY(COneTimePassword::digest(b) != digest);
    // Text of the wrong length, here one character short and then empty, gives an empty digest and
    // not the digest of something that cannot be a password.
    QVERIFY(COneTimePassword::digest(a.substr(1)).isEmpty());
    QVERIFY(COneTimePassword::digest(std::string()).isEmpty());
}

void TestPermIdentify::unidentified_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("answerCode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("removeUser"); // the identified user goes before the answer is taken
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("error");
    // A text from the terminal is handed on as it is; without one the service puts in its own for
    // the code. The last two rows start as a match, code 0, and must still end as 3, each with its
    // own text, since no usable user stands behind the name.
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        // Returns a pointer because a lambda's deduced return type would drop the reference and
        // try to copy the QTestData, which cannot be copied.
        const auto row = [&](const char *tag) { return &QTest::addRow("%s: %s", qPrintable(backend), tag); };
        *row("no match, with a text") << backend << 1 << QString() << QStringLiteral("未找到匹配的人脸") << false << 1
                                      << QStringLiteral("未找到匹配的人脸");
        *row("no match, no text") << backend << 1 << QString() << QString() << false << 1
                                  << QString::fromUtf8(CIdentification::kNoMatch);
        *row("fault, with a text") << backend << 3 << QString() << QStringLiteral("摄像头故障") << false << 3
                                   << QStringLiteral("摄像头故障");
        *row("fault, no text") << backend << 3 << QString() << QString() << false << 3
                               << QString::fromUtf8(CIdentification::kFault);
        *row("user the store does not know") << backend << 0 << QStringLiteral("nobody") << QString() << false << 3
                                             << QStringLiteral("终端识别出的用户nobody不在用户库中");
        *row("user removed before the answer is taken") << backend << 0 << QStringLiteral("alice") << QString()
                                                        << true << 3
                                                        << QString::fromUtf8(CIdentification::kUserUnknown);
    }
}

// All rows share the same end: the code and text expected, no part of a result, no one-time
// password, and one audit entry whose note is the text shown.
void TestPermIdentify::unidentified()
{
    QFETCH(QString, backend);
    QFETCH(int, answerCode);
    QFETCH(QString, user);
    QFETCH(QString, text);
    QFETCH(bool, removeUser);
    QFETCH(int, expected);
    QFETCH(QString, error);
    PROFILE(backend, profile);
    CPermMngService service(profile);

    QCOMPARE(service.startBIdentify(), 0);
    const qint64 id = claim(profile);
    bool accepted = false;
    QVERIFY(reply(profile, id, answer(answerCode, user, text), accepted) && accepted);
    // The answer has been accepted by now and the poll has not run, so the user vanishes exactly
    // between the two.
    if (removeUser)
        m_home->query(profile, QStringLiteral("DELETE FROM users WHERE login_name = ?"), {user});

    const CIdentifyPoll p = CIdentifyPoll::once(service);
    QCOMPARE(p.code, expected);
    QCOMPARE(p.error, error);
    QVERIFY(p.userName.empty() && p.tempPwd.empty() && p.devTag.empty() && p.image.empty());
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM one_time_passwords")).toInt(), 0);
    QCOMPARE(auditCount(profile, QStringLiteral("identify"), expected), 1);
    // For a failed identification the note is the error text, where a successful one has the
    // device tag.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT note FROM audit WHERE action = 'identify'")).toByteArray(),
             error.toUtf8());
    QCOMPARE(CIdentifyPoll::once(service).code, 3);
    // The extra poll must add no audit entry. In the rows that expect 3 this also shows that the
    // poll's own 3, for nothing running, is not recorded as a fault.
    QCOMPARE(auditCount(profile, QStringLiteral("identify"), expected), 1);
}

void TestPermIdentify::timeout_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("how");
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        for (const char *how : {"no terminal", "terminal does not answer", "timeout setting"})
            QTest::addRow("%s: %s", qPrintable(backend), how) << backend << QString::fromLatin1(how);
    }
}

// Lets a request run out while queued, while claimed, and with a shorter time from the profile;
// the outcome must be the same code 1 with the time-out text.
void TestPermIdentify::timeout()
{
    QFETCH(QString, backend);
    QFETCH(QString, how);
    const bool setting = how == QLatin1String("timeout setting");
    PROFILE(backend, profile, setting ? QVariantMap{{QStringLiteral("identify_timeout_s"), 1}} : QVariantMap());
    CPermMngService service(profile);

    QCOMPARE(service.startBIdentify(), 0);
    // Reads the lifetime from the stored row, so the setting and the default of 30 seconds are
    // checked without waiting for them.
    const qint64 lifetime =
        m_home->scalar(profile, QStringLiteral("SELECT expires_at - created_at FROM identify_requests")).toLongLong();
    QCOMPARE(lifetime, setting ? 1LL : 30LL);
    // Just one of the three rows has a terminal that claims; 0 in the others skips the late answer
    // below.
    const qint64 id = how == QLatin1String("terminal does not answer") ? claim(profile) : 0;
    // With a timeout of one second the request may be over already.
    if (!setting) {
        QCOMPARE(CIdentifyPoll::once(service).code, 2);
        // Puts the end one second into the past, which spares the test the 30 seconds.
        m_home->query(profile, QStringLiteral("UPDATE identify_requests SET expires_at = ?"), {now() - 1});
    }

    // final() and not once(): in the row with the setting nothing was moved, and its second may
    // not be over yet.
    const CIdentifyPoll p = CIdentifyPoll::final(service);
    QCOMPARE(p.code, 1);
    QCOMPARE(p.error, QString::fromUtf8(CIdentification::kTimedOut));
    QCOMPARE(auditCount(profile, QStringLiteral("identify"), 1), 1);
    // A late answer finds the request over; a late terminal finds nothing to claim.
    bool accepted = true;
    // accepted starts as true, so the check passes only if reply() really sets it to false.
    if (id) {
        QVERIFY(reply(profile, id, answer(0, QStringLiteral("alice")), accepted));
        QVERIFY(!accepted);
    }
    QCOMPARE(claim(profile), 0);
    QCOMPARE(CIdentifyPoll::once(service).code, 3);
}

void TestPermIdentify::cancel_data()
{
    CServiceHome::backendRows();
}

// Covers both ways a request is cancelled, by a new start and by cancelBIdentify(), each time with
// a terminal that has already claimed it and answers too late.
void TestPermIdentify::cancel()
{
    QFETCH(QString, backend);
    PROFILE(backend, profile);
    CPermMngService service(profile);
    const QString state = QStringLiteral("SELECT state FROM identify_requests WHERE id = ?");

    QCOMPARE(service.startBIdentify(), 0);
    const qint64 first = claim(profile);
    QVERIFY(first > 0);
    // A second start cancels the running request first.
    QCOMPARE(service.startBIdentify(), 0);
    QCOMPARE(m_home->scalar(profile, state, {first}).toString(), QLatin1String(CIdentifyRequests::kCancelled));
    bool accepted = true;
    QVERIFY(reply(profile, first, answer(0, QStringLiteral("alice")), accepted));
    QVERIFY(!accepted);

    const qint64 second = claim(profile);
    // A new row with a higher id, so the second start did not take the cancelled request up again.
    QVERIFY(second > first);
    QCOMPARE(service.cancelBIdentify(), 0);
    // The terminal sees the cancel and its answer is refused.
    QCOMPARE(m_home->scalar(profile, state, {second}).toString(), QLatin1String(CIdentifyRequests::kCancelled));
    QVERIFY(reply(profile, second, answer(0, QStringLiteral("alice")), accepted));
    QVERIFY(!accepted);
    const CIdentifyPoll p = CIdentifyPoll::once(service);
    QCOMPARE(p.code, 3);
    QCOMPARE(p.error, QString::fromUtf8(CIdentification::kNotRunning));
    // Two requests were cancelled but one entry is expected: the cancel that a new start brings
    // about is not recorded under this action.
    QCOMPARE(auditCount(profile, QStringLiteral("identify-cancel"), 0), 1);
    // A cancelled request has no outcome, so neither an identify entry nor a password may be left
    // behind by the late answers.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = 'identify'")).toInt(), 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM one_time_passwords")).toInt(), 0);

    // Cancelling with nothing running is harmless.
    QCOMPARE(service.cancelBIdentify(), 0);
    // Still one: a cancel with nothing to cancel leaves no entry either.
    QCOMPARE(auditCount(profile, QStringLiteral("identify-cancel"), 0), 1);
}

void TestPermIdentify::fallbackToPassword_data()
{
    CServiceHome::backendRows();
}

// Counts failed identifications up to the limit of five in a row, then checks the refusal and the
// two ways out of it: a password login that works, or the end of the refusal time.
void TestPermIdentify::fallbackToPassword()
{
    QFETCH(QString, backend);
    PROFILE(backend, profile);
    CPermMngService service(profile);
    // Stops at the first identification that does not end with code 1, so a refusal that comes too
    // early fails the test.
    const auto unmatched = [&](int times) {
        for (int i = 0; i < times; ++i) {
            if (identify(service, profile, answer(1, QString())).code != 1)
                return false;
        }
        return true;
    };
    // Only the queued request is moved into the past; requests that are already over keep their
    // times.
    const auto timedOut = [&] {
        if (service.startBIdentify() != 0)
            return false;
        m_home->query(profile, QStringLiteral("UPDATE identify_requests SET expires_at = ? WHERE state = 'queued'"),
                      {now() - 1});
        return CIdentifyPoll::once(service).code == 1;
    };
    const QString queued = QStringLiteral("SELECT COUNT(*) FROM identify_requests WHERE state = 'queued'");

    // Four without a match, then a match: the count starts again.
    QVERIFY(unmatched(4));
    // Nine of the ten identifications up to the refusal fail, but this match splits them into 4
    // and 5. Without the reset the refusal would come in the second series.
    QCOMPARE(identify(service, profile, answer(0, QStringLiteral("alice"))).code, 0);
    // Four without a match and a time-out: five in a row.
    QVERIFY(unmatched(4));
    QVERIFY(timedOut());

    // The start itself says 3 and queues nothing; the reason comes with the next poll.
    QCOMPARE(service.startBIdentify(), 3);
    QCOMPARE(m_home->scalar(profile, queued).toInt(), 0);
    CIdentifyPoll p = CIdentifyPoll::once(service);
    QCOMPARE(p.code, 3);
    QCOMPARE(p.error, QString::fromUtf8(CIdentification::kUsePassword));
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT note FROM audit WHERE action = 'identify' AND code = 3"))
                 .toByteArray(),
             QByteArray(CIdentification::kUsePassword));
    const qint64 until = m_home->scalar(profile, QStringLiteral("SELECT refused_until FROM face_fallback")).toLongLong();
    // The end is 300 seconds from the refused start, and now() can only have moved on since, so it
    // is at most now() + 300. The lower bound leaves a slow run 100 seconds.
    QVERIFY(until > now() + 200 && until <= now() + 300); // 300 s by default
    QCOMPARE(service.startBIdentify(), 3);
    QCOMPARE(CIdentifyPoll::once(service).code, 3);

    // A failed password login changes nothing; a successful one ends the refusal.
    QCOMPARE(service.userLogin("alice", "wrong", 10, 0, "", false), -1011);
    QCOMPARE(service.startBIdentify(), 3);
    QCOMPARE(service.userLogin("alice", kPw, 10, 0, "", false), 0);
    // The refusal had most of its 300 seconds left, so it is the login that ended it.
    QCOMPARE(service.startBIdentify(), 0);
    QCOMPARE(CIdentifyPoll::once(service).code, 2);
    QCOMPARE(m_home->scalar(profile, queued).toInt(), 1);
    QCOMPARE(service.cancelBIdentify(), 0);

    // A refusal that has run out lets identification in again, counting afresh.
    QVERIFY(unmatched(5));
    QCOMPARE(service.startBIdentify(), 3);
    QCOMPARE(CIdentifyPoll::once(service).code, 3);
    // Moves the end of the refusal into the past, with no password login this time.
    m_home->query(profile, QStringLiteral("UPDATE face_fallback SET refused_until = ?"), {now() - 1});
    QVERIFY(unmatched(1));
    // 1 and not 6: the five from before the refusal are dropped, and the refusal time is cleared
    // with them.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT unmatched FROM face_fallback")).toInt(), 1);
    QVERIFY(m_home->scalar(profile, QStringLiteral("SELECT refused_until FROM face_fallback")).isNull());
}

// A start that cannot reach the store is kept by the service and made good by a later poll, with
// no second start from the station.
void TestPermIdentify::storeDownThenBack()
{
    // The store's folder is taken by a file: nothing can open it.
    const QString blocker = m_home->path() + QStringLiteral("/data/blocked-identify");
    QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/data")));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The database path leads through the blocker, which is a plain file for now. The profile is
    // made without seededProfile(), which has to open the store and would give up here.
    const QString profile = m_home->addProfile(
        QStringLiteral("sqlite"), {{QStringLiteral("sqlite_file"), QStringLiteral("blocked-identify/perm.db")},
                                   {QStringLiteral("store_retry_ms"), 0}});
    CPermMngService service(profile);
    QCOMPARE(service.startBIdentify(), -1);
    QCOMPARE(CIdentifyPoll::once(service).code, -1);
    // Unlike the other ends, -1 does not close the request: the second poll says -1 again and not
    // 3.
    QCOMPARE(CIdentifyPoll::once(service).code, -1);

    // Back: the next poll queues the request the start could not.
    QVERIFY(QFile::remove(blocker));
    // A folder now stands under the name the file had, so the path in the profile becomes usable
    // without a change to the profile.
    QVERIFY(QDir().mkpath(blocker));
    {
        CPermStore store(profile, QStringLiteral("seed"));
        // The folder is empty, so the store has to be created here before the group and alice can
        // be added.
        QVERIFY(store.open(CPermStore::OpenMode::Create)
                && store.addGroup(10, QStringLiteral("ops"), {QStringLiteral("login")}));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kPw, {10}));
    }
    // 2 means the request is queued by now, so the claim below must find it.
    QCOMPARE(CIdentifyPoll::once(service).code, 2);
    const qint64 id = claim(profile);
    QVERIFY(id > 0);
    bool accepted = false;
    QVERIFY(reply(profile, id, answer(0, QStringLiteral("alice")), accepted) && accepted);
    const CIdentifyPoll p = CIdentifyPoll::once(service);
    QCOMPARE(p.code, 0);
    QCOMPARE(service.userLogin(p.userName, p.tempPwd, 10, 0, "", false), 0);
}

// The tests need no display, so the application is a QCoreApplication. The moc file is included
// below because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestPermIdentify)
#include "tst_permidentify.moc"
