/*
 * Checks face identification across real processes: bihost, the permission store and a terminal
 * that answers its requests. Each test makes a home, fills its store and starts the terminal
 * through prepare(), then runs a script in bihost and compares the JSON events it printed. The
 * terminal has to serve before the script runs, because the script waits for its answer. The last
 * test also searches the joined output, the logs and the store itself for secrets that should not
 * be there.
 */
#include "CHostRun.h"
#include "CSqlRows.h"
#include "CTerminalProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtTest>

// Face identification end to end: bihost with the real panel, the real
// service on a temporary SQLite store and `permctl terminal` answering the
// station's requests.
class TestHostFace : public QObject
{
    Q_OBJECT

private slots:
    void identificationOutcome_data();
    void identificationOutcome();
    void formLoginAfterIdentification_data();
    void formLoginAfterIdentification();
    void transcriptKeepsSecrets();
};

namespace {

// Searched for in the output as it stands, so it has to be a text that appears nowhere else by
// chance.
const char kPassword[] = "Hf5!host-face-Secret";
const char kUser[] = "operator";
const int kGroup = 7;
const char kDevice[] = "T7";

QString demoPicture()
{
    // With BI_SOURCE_HOME unset this is a path that starts at the root. The size of this file is
    // also part of an expected terminal line.
    return qEnvironmentVariable("BI_SOURCE_HOME") + QStringLiteral("/demo/face_demo.png");
}

QStringList identifiesOperator()
{
    return {QStringLiteral("--user"), QLatin1String(kUser), QStringLiteral("--picture"), demoPicture(),
            QStringLiteral("--device"), QLatin1String(kDevice)};
}

// One identification, then whatever tail adds.
QString writeScript(CHostRun &host, const QByteArray &tail = QByteArray())
{
    // wait-signal holds the script until the result is in, at most 30000 ms; the tail and the quit
    // run only after that.
    return host.writeFile(QStringLiteral("face.txt"),
                          "identify\nwait-signal 30000\n" + tail + "quit\n");
}

// input becomes bihost's standard input, from which the script's "stdin" passwords are taken, one
// line each.
bool runScript(CHostRun &host, const QString &script, const QByteArray &input = QByteArray())
{
    return host.run({QStringLiteral("--plugin"), CHostRun::pluginDir(), QStringLiteral("--script"), script},
                    input);
}

// Every value of every table of an SQLite store, as text.
QStringList storeValues(CSqlRows &store, QString *error)
{
    QStringList values;
    // sqlite_master is SQLite's own list of tables, so a table added to the store later is covered
    // without a change here.
    const QString tables = QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'");
    for (const QVariantList &table : store.run(tables, {}, error)) {
        // The quotes keep a table name that is also an SQL word from breaking the query.
        const QString all = QStringLiteral("SELECT * FROM \"%1\"").arg(table.first().toString());
        for (const QVariantList &row : store.run(all, {}, error)) {
            for (const QVariant &value : row)
                values << value.toString();
        }
    }
    return values;
}

// A store where the operator belongs to its group, and a terminal that
// serves it with the given answer.
bool prepare(CHostRun &host, CTerminalProcess &simulator, const QStringList &terminal, QString *why)
{
    // Needs an empty *why on entry, as it returns true only if none of the steps has written to
    // it. The store is made before the terminal starts, because the terminal opens it.
    if (!host.isReady())
        *why = host.homeError();
    else if (!host.makeStore(QLatin1String(kUser), kPassword, kGroup))
        *why = QStringLiteral("no store");
    else if (!simulator.start(terminal))
        *why = simulator.errorString();
    return why->isEmpty();
}

} // namespace

void TestHostFace::identificationOutcome_data()
{
    QTest::addColumn<QStringList>("terminal");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("strErr");
    QTest::addColumn<QString>("terminalLine");

    // The terminal reports how many bytes of picture it sent. Taking the size from the file keeps
    // the row right when the picture is replaced.
    QTest::newRow("identified") << identifiesOperator() << 0 << QString()
                                << QStringLiteral("identified operator, device T7, %1 picture bytes")
                                       .arg(QFileInfo(demoPicture()).size());
    QTest::newRow("no match")
        << QStringList{QStringLiteral("--no-match"), QStringLiteral("未找到匹配的人脸")} << 1 << QStringLiteral("未找到匹配的人脸")
                              << QStringLiteral("no match: 未找到匹配的人脸");
    // Its code differs from that of "no match", so a broken terminal can be told from a face that
    // isn't known. The texts are Chinese to show that they pass through the processes unchanged.
    QTest::newRow("fault") << QStringList{QStringLiteral("--fault"), QStringLiteral("摄像头故障")} << 3
                           << QStringLiteral("摄像头故障") << QStringLiteral("fault: 摄像头故障");
}

void TestHostFace::identificationOutcome()
{
    QFETCH(QStringList, terminal);
    QFETCH(int, code);
    QFETCH(QString, strErr);
    QFETCH(QString, terminalLine);

    CHostRun host;
    // Declared after host and so destroyed before it: the terminal has ended by the time the
    // temporary home is removed. It gets the environment as it is now, so later changes to
    // host.environment() don't reach it.
    CTerminalProcess simulator(host.environment());
    QString why;
    QVERIFY2(prepare(host, simulator, terminal, &why), qPrintable(why));

    QVERIFY(runScript(host, writeScript(host)));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());
    // Stopped before its text is read, so that the text is complete; a terminal that doesn't end
    // with 0 fails the test as well.
    QVERIFY(simulator.stop());
    QVERIFY2(simulator.text().contains(terminalLine), qPrintable(simulator.text()));

    const QVector<QJsonObject> results = host.events(QStringLiteral("result"));
    // Exactly one, so a result that is signalled twice fails too.
    QCOMPARE(results.size(), 1);
    const QJsonObject result = results.first();
    QCOMPARE(result.value(QStringLiteral("code")).toInt(), code);
    const QVector<QJsonObject> logins = host.events(QStringLiteral("login"));
    // Without an identified user the event must not name one, and bihost must not try a login.
    if (code != 0) {
        QCOMPARE(result.value(QStringLiteral("strErr")).toString(), strErr);
        QVERIFY(!result.contains(QStringLiteral("userName")));
        QVERIFY(logins.isEmpty());
        return;
    }

    QCOMPARE(result.value(QStringLiteral("userName")).toString(), QLatin1String(kUser));
    QCOMPARE(result.value(QStringLiteral("devTag")).toString(), QLatin1String(kDevice));
    // The mask shows that a password came with the result without printing it.
    QCOMPARE(result.value(QStringLiteral("tempPwd")).toString(), QStringLiteral("******"));
    const QJsonArray groups = result.value(QStringLiteral("groups")).toArray();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("operators"));
    QCOMPARE(groups.first().toObject().value(QStringLiteral("id")).toInt(), kGroup);

    // The host logs the identified user in with the one-time password.
    QCOMPARE(logins.size(), 1);
    const QJsonObject login = logins.first();
    QCOMPARE(login.value(QStringLiteral("trigger")).toString(), QStringLiteral("identify"));
    QCOMPARE(login.value(QStringLiteral("userName")).toString(), QLatin1String(kUser));
    QCOMPARE(login.value(QStringLiteral("groupId")).toInt(), kGroup);
    QCOMPARE(login.value(QStringLiteral("password")).toString(), QStringLiteral("******"));
    QCOMPARE(login.value(QStringLiteral("answer")).toString(), QStringLiteral("0"));
    // Compared as a JSON value, so a missing field or a text "true" doesn't pass.
    QCOMPARE(login.value(QStringLiteral("success")), QJsonValue(true));
}

void TestHostFace::formLoginAfterIdentification_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("answer");

    // The refusal is the service's own text, carried through to the login event; "0" is the answer
    // for success.
    QTest::newRow("wrong password")
        << QByteArray("Hf5!host-face-Wrong") << QStringLiteral("用户口令错误");
    QTest::newRow("right password") << QByteArray(kPassword) << QStringLiteral("0");
}

void TestHostFace::formLoginAfterIdentification()
{
    QFETCH(QByteArray, password);
    QFETCH(QString, answer);

    CHostRun host;
    CTerminalProcess simulator(host.environment());
    QString why;
    QVERIFY2(prepare(host, simulator, identifiesOperator(), &why), qPrintable(why));

    // The identification runs first, so the one-time login is event 0 and the form login event 1.
    // The password line feeds the "stdin" in the script.
    QVERIFY(runScript(host, writeScript(host, "login operator 0 30 stdin\n"), password + '\n'));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());
    QVERIFY(simulator.stop());

    const QVector<QJsonObject> logins = host.events(QStringLiteral("login"));
    QCOMPARE(logins.size(), 2);
    QCOMPARE(logins.at(0).value(QStringLiteral("trigger")).toString(), QStringLiteral("identify"));
    QCOMPARE(logins.at(0).value(QStringLiteral("answer")).toString(), QStringLiteral("0"));
    QCOMPARE(logins.at(1).value(QStringLiteral("trigger")).toString(), QStringLiteral("form"));
    QCOMPARE(logins.at(1).value(QStringLiteral("answer")).toString(), answer);
    // Ties the two fields together: success may be true only where the answer is "0".
    QCOMPARE(logins.at(1).value(QStringLiteral("success")), QJsonValue(answer == QLatin1String("0")));
    QCOMPARE(logins.at(1).value(QStringLiteral("password")).toString(), QStringLiteral("******"));
    // The wrong password must stay out of the output as well, since a mistyped one is often close
    // to the right one.
    QVERIFY(!(host.standardOutput() + host.standardError() + host.logFiles()).contains(password));
}

void TestHostFace::transcriptKeepsSecrets()
{
    CHostRun host;
    CTerminalProcess simulator(host.environment());
    QString why;
    QVERIFY2(prepare(host, simulator, identifiesOperator(), &why), qPrintable(why));

    // Both "stdin" commands come before identify and take one line each, which is why the input
    // below holds the password twice.
    const QString script = host.writeFile(
        QStringLiteral("secrets.txt"),
        "login operator 0 30 stdin\ncheck operator stdin\nidentify\nwait-signal 30000\nquit\n");
    QVERIFY(runScript(host, script, QByteArray(kPassword) + '\n' + kPassword + '\n'));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());
    QVERIFY(simulator.stop());
    QCOMPARE(host.events(QStringLiteral("result")).size(), 1);
    QCOMPARE(host.events(QStringLiteral("login")).size(), 2);

    // Joins everything that a person could read afterwards: both outputs of bihost, its log files
    // and what the terminal wrote.
    const QByteArray transcript =
        host.standardOutput() + host.standardError() + host.logFiles() + simulator.output();
    // Needs its own check, because the pattern search below would miss it: the "!" splits the
    // password, and the longer part, "host-face-Secret", has only 16 characters.
    QVERIFY(!transcript.contains(kPassword));

    // Every secret field of every event is masked.
    int secretFields = 0;
    for (const QJsonObject &event : host.events()) {
        for (const QString &key : {QStringLiteral("tempPwd"), QStringLiteral("password")}) {
            if (!event.contains(key))
                continue;
            ++secretFields;
            QCOMPARE(event.value(key).toString(), QStringLiteral("******"));
        }
    }
    // A result with tempPwd, two logins and a check with password.
    QCOMPARE(secretFields, 4);

    // The one-time password is never seen from outside, so look for anything
    // shaped like a secret: a long run of base64 or hex characters that is not
    // part of a name the test knows.
    const QString plugin =
        host.events(QStringLiteral("start")).first().value(QStringLiteral("plugin")).toString();
    // Joined with line breaks, which the pattern doesn't match, so no token can be accepted for
    // spanning two names.
    const QString known = QStringList{host.home(), plugin, CHostRun::bihost(),
                                      CHostRun::permctlProgram(), demoPicture(), script,
                                      QSysInfo::machineHostName()}
                              .join(QLatin1Char('\n'));
    // The class includes "/", so a path is found as one long run up to its next dot:
    // "/home/user/demo/face_demo.png" gives "/home/user/demo/face_demo", which is part of a known
    // name and passes. The limit of 20 lies below the 32 characters of the clear form that is
    // looked for in the store.
    const QRegularExpression token(QStringLiteral("[A-Za-z0-9+/_=-]{20,}"));
    auto it = token.globalMatch(QString::fromUtf8(transcript));
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        // Where it is, not what: the message must not show a secret either.
        QVERIFY2(known.contains(found.captured()),
                 qPrintable(QStringLiteral("secret-like text of %1 characters at offset %2")
                                .arg(found.capturedLength())
                                .arg(found.capturedStart())));
    }

    // The store keeps the one-time password as a digest only, used up by
    // the login, and no value anywhere in it has the shape of one.
    CSqlRows store(QStringLiteral("QSQLITE"), QStringLiteral("store-reader"));
    // The store is opened directly, after bihost and the terminal have ended, so it shows what
    // they left behind.
    store.database().setDatabaseName(host.path(QStringLiteral("data/perm_mng.db")));
    QString error;
    const QVector<QVariantList> otps =
        store.run(QStringLiteral("SELECT password_hash, used_at FROM one_time_passwords"), {}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One identification makes one password, and the form login and the check must not add
    // another.
    QCOMPARE(otps.size(), 1);
    const QString hash = otps.first().at(0).toString();
    // The prefix, a "$" and 64 lowercase hex digits, 75 characters in all; the anchors allow
    // nothing before or after them.
    const QRegularExpression digest(QStringLiteral("^blake2b256\\$[0-9a-f]{64}$"));
    QVERIFY2(digest.match(hash).hasMatch(), qPrintable(hash));
    // A set used_at shows that the login has spent the password.
    QVERIFY(!otps.first().at(1).isNull());
    QVERIFY(!transcript.contains(hash.toLatin1()));
    const QStringList values = storeValues(store, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Proves that storeValues() really reached the table; with an empty list the loop below would
    // pass without testing anything.
    QVERIFY(values.contains(hash));
    // Anchored to the whole value, so the digest itself doesn't match: it is longer than 32
    // characters and holds a "$".
    const QRegularExpression clearOtp(QStringLiteral("^[A-Za-z0-9_-]{32}$"));
    for (const QString &value : values)
        QVERIFY(!clearOtp.match(value).hasMatch());
}

QTEST_GUILESS_MAIN(TestHostFace)
#include "tst_host_face.moc"
