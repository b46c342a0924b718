/*
 * Runs the host with the real panel on short scripts and judges it by what it leaves behind: exit
 * code, JSON events, standard error, log files and pictures. Edit mode gives fixed answers; run
 * mode works on a store, which has to be made before the host starts. A password reaches the host
 * on the line after its command or on standard input, and the tests then search the output for it.
 * The transcript tests compare the order of the events first and their fields afterwards, while
 * the picture tests compare the saved window with image files.
 */
#include "CFaceShot.h"
#include "CHostRun.h"
#include "CTerminalProcess.h"

#include <QFileInfo>
#include <QImage>
#include <QtTest>

// Scripted sessions of bihost with the real panel plugin: the transcript
// has one JSON line per event, and no password ever shows in it.
class TestHostScript : public QObject
{
    Q_OBJECT

private slots:
    void sessionTranscript_data();
    void sessionTranscript();
    void transcriptHidesPasswords_data();
    void transcriptHidesPasswords();
    void waitSignalTimesOutWithoutAnIdentification();
    void screenshotOptionSavesTheWindow();
    void screenshotShowsThePanel_data();
    void screenshotShowsThePanel();
    void scriptFaults_data();
    void scriptFaults();
};

namespace {

// transcriptHidesPasswords uses one password for each way into the host. sessionTranscript sends
// this one both ways, because the same store user has to be accepted twice.
const char kScriptPassword[] = "Qx7#host-line-Secret";
const char kStdinPassword[] = "Wv4%host-stdin-Secret";

// Run mode is what the host does without an option, so any mode but "edit" adds nothing.
QStringList modeArguments(const QString &mode)
{
    return mode == QLatin1String("edit") ? QStringList{QStringLiteral("--edit")} : QStringList();
}

// Keeps the order of the log, so one comparison with a list checks the order and the number of
// events together.
QStringList names(const QVector<QJsonObject> &events)
{
    QStringList list;
    for (const QJsonObject &event : events)
        list << event.value(QStringLiteral("event")).toString();
    return list;
}

} // namespace

void TestHostScript::sessionTranscript_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("checkCode");
    // In edit mode the wait always runs out, so 300 ms keeps the test short. In run mode 60000 ms
    // is only an upper limit, as the result ends the wait sooner.
    QTest::addColumn<int>("waitMs");

    // Edit mode: a panel without a service, whose answers are fixed.
    QTest::newRow("edit mode")
        << "edit"
        << QStringList{"start", "identify", "timeout", "login", "check", "cancel", "quit"}
        << false << "内存出错" << -10000 << 300;
    // Run mode on a store: no face terminal serves the station, so the
    // identification ends unidentified when its request times out (after a
    // second, set below); the password logs in.
    QTest::newRow("run mode")
        << "run"
        << QStringList{"start", "identify", "result", "login", "check", "cancel", "quit"}
        << true << "0" << 0 << 60000;
}

void TestHostScript::sessionTranscript()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, expected);
    QFETCH(bool, started);
    QFETCH(QString, answer);
    QFETCH(int, checkCode);
    QFETCH(int, waitMs);

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(host.makeStore(QStringLiteral("operator"), kScriptPassword, 7));
    // One second is far below the 60000 ms wait of run mode, so the script sees a result and not a
    // timeout.
    QVERIFY(host.setSetting(QStringLiteral("perm_mng/identify_timeout_s"), 1));
    // The script also covers lines that log nothing: the comment, the empty line and "session 20"
    // have no entry in the expected lists. The login takes its password from the line below it,
    // the check from standard input.
    const QString script = host.writeFile(QStringLiteral("session.txt"),
        QByteArray("# a session without a person\n"
                   "identify\n"
                   "wait-signal ") + QByteArray::number(waitMs) + "\n"
            "login operator 0 15\n"
            + kScriptPassword + "\n"
            "\n"
            "check operator stdin\n"
            "session 20\n"
            "cancel\n"
            "quit 0\n");
    QVERIFY(!script.isEmpty());

    QVERIFY(host.run(modeArguments(mode) + QStringList{QStringLiteral("--plugin"),
                                                       CHostRun::pluginDir(),
                                                       QStringLiteral("--script"), script},
                     QByteArray(kScriptPassword) + "\n"));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());

    const QVector<QJsonObject> events = host.events();
    // Has to pass before the fields are read: the fixed positions below, such as events.at(3) for
    // the login, rely on this exact order.
    QCOMPARE(names(events), expected);
    for (const QJsonObject &event : events)
        QVERIFY(QDateTime::fromString(event.value(QStringLiteral("time")).toString(),
                                      Qt::ISODateWithMs).isValid());

    const QJsonObject start = events.at(0);
    QCOMPARE(start.value(QStringLiteral("mode")).toString(), mode);
    // Canonical paths on both sides, so that links or ".." in either spelling do not matter.
    QCOMPARE(QFileInfo(start.value(QStringLiteral("plugin")).toString()).canonicalFilePath(),
             QFileInfo(QStringLiteral(PANEL_PLUGIN)).canonicalFilePath());
    QCOMPARE(start.value(QStringLiteral("platform")).toString(), QStringLiteral("offscreen"));

    // A start that fails does not end the script: in edit mode "started" is false, and the wait
    // that follows simply times out.
    QCOMPARE(events.at(1).value(QStringLiteral("started")), QJsonValue(started));
    // Only run mode has a result at position 2; in edit mode that position holds the timeout.
    if (started) {
        const QJsonObject result = events.at(2);
        QCOMPARE(result.value(QStringLiteral("code")).toInt(), 1);
        QCOMPARE(result.value(QStringLiteral("strErr")).toString(),
                 QStringLiteral("人脸识别超时:没有终端在规定时间内应答"));
        // Without an identified user the field is left out, not written as an empty text.
        QVERIFY(!result.contains(QStringLiteral("userName")));
    }

    const QJsonObject login = events.at(3);
    QCOMPARE(login.value(QStringLiteral("userName")).toString(), QStringLiteral("operator"));
    // The values are those of the script line "login operator 0 15", so the group stays 0 although
    // the user's group is 7.
    QCOMPARE(login.value(QStringLiteral("groupId")).toInt(), 0);
    QCOMPARE(login.value(QStringLiteral("minutes")).toInt(), 15);
    // "form" marks a login asked for directly; one that follows an identification is logged with
    // the trigger "identify".
    QCOMPARE(login.value(QStringLiteral("trigger")).toString(), QStringLiteral("form"));
    QCOMPARE(login.value(QStringLiteral("answer")).toString(), answer);
    QCOMPARE(login.value(QStringLiteral("success")), QJsonValue(answer == QLatin1String("0")));
    // The mask has six characters for a password of twenty, so it does not show the length either.
    QCOMPARE(login.value(QStringLiteral("password")).toString(), QStringLiteral("******"));

    const QJsonObject check = events.at(4);
    QCOMPARE(check.value(QStringLiteral("userName")).toString(), QStringLiteral("operator"));
    QCOMPARE(check.value(QStringLiteral("code")).toInt(), checkCode);
    QCOMPARE(check.value(QStringLiteral("password")).toString(), QStringLiteral("******"));

    // The code comes from "quit 0", the last line of the script.
    QCOMPARE(events.last().value(QStringLiteral("code")).toInt(), 0);
}

void TestHostScript::transcriptHidesPasswords_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("fromStdin");

    QTest::newRow("edit mode, password on the next line") << "edit" << false;
    QTest::newRow("edit mode, password on standard input") << "edit" << true;
    QTest::newRow("run mode, password on the next line") << "run" << false;
    QTest::newRow("run mode, password on standard input") << "run" << true;
}

void TestHostScript::transcriptHidesPasswords()
{
    QFETCH(QString, mode);
    QFETCH(bool, fromStdin);

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    const QByteArray password = fromStdin ? kStdinPassword : kScriptPassword;
    QVERIFY(host.makeStore(QStringLiteral("operator"), password, 7));
    // One ending serves both commands. It gives either "login operator 0 5 stdin" or "login
    // operator 0 5" with the password on a line of its own, which is why the command texts below
    // stop without a line break.
    const QByteArray tail = fromStdin ? QByteArray(" stdin\n") : "\n" + password + "\n";
    const QString script = host.writeFile(QStringLiteral("secret.txt"),
        "login operator 0 5" + tail + "check operator" + tail + "screenshot "
            + host.path(QStringLiteral("shot.png")).toUtf8() + "\nquit\n");
    QVERIFY(!script.isEmpty());

    // Login and check each read a line of standard input, so the password is sent twice. In the
    // other rows the input is empty and the script alone supplies it.
    QVERIFY(host.run(modeArguments(mode) + QStringList{QStringLiteral("--plugin"),
                                                       CHostRun::pluginDir(),
                                                       QStringLiteral("--script"), script},
                     fromStdin ? password + "\n" + password + "\n" : QByteArray()));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());

    const QVector<QJsonObject> logins = host.events(QStringLiteral("login"));
    const QVector<QJsonObject> checks = host.events(QStringLiteral("check"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(checks.size(), 1);
    QCOMPARE(logins.first().value(QStringLiteral("password")).toString(), QStringLiteral("******"));
    QCOMPARE(checks.first().value(QStringLiteral("password")).toString(), QStringLiteral("******"));
    // In run mode the store accepts it: the password got through unchanged.
    if (mode == QLatin1String("run")) {
        QCOMPARE(logins.first().value(QStringLiteral("answer")).toString(), QStringLiteral("0"));
        QCOMPARE(checks.first().value(QStringLiteral("code")).toInt(), 0);
    }
    // Output, error and log files are searched one by one, so that a failure tells where the
    // password appeared.
    QVERIFY(!host.standardOutput().contains(password));
    QVERIFY(!host.standardError().contains(password));
    QVERIFY(!host.logFiles().contains(password));
}

// The identification does not start in edit mode, so nothing but the 300 ms limit can end the
// wait. The script has to go on to its quit line afterwards, with exit code 0: a timeout is an
// event, not an error.
void TestHostScript::waitSignalTimesOutWithoutAnIdentification()
{
    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    const QString script =
        host.writeFile(QStringLiteral("wait.txt"), "identify\nwait-signal 300\nquit 0\n");

    QVERIFY(host.run({QStringLiteral("--edit"), QStringLiteral("--plugin"), CHostRun::pluginDir(),
                      QStringLiteral("--script"), script}));

    QCOMPARE(host.exitCode(), 0);
    QCOMPARE(names(host.events()), (QStringList{QStringLiteral("start"), QStringLiteral("identify"),
                                                QStringLiteral("timeout"), QStringLiteral("quit")}));
    const QJsonObject timeout = host.events(QStringLiteral("timeout")).first();
    QCOMPARE(timeout.value(QStringLiteral("line")).toInt(), 2);
    QCOMPARE(timeout.value(QStringLiteral("ms")).toInt(), 300);
}

void TestHostScript::screenshotOptionSavesTheWindow()
{
    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    const QString png = host.path(QStringLiteral("window.png"));

    // No script is given: the option alone takes the picture and ends the program, so the quit
    // event appears without a quit command.
    QVERIFY(host.run({QStringLiteral("--edit"), QStringLiteral("--plugin"), CHostRun::pluginDir(),
                      QStringLiteral("--screenshot"), png}));

    QCOMPARE(host.exitCode(), 0);
    QCOMPARE(names(host.events()), (QStringList{QStringLiteral("start"), QStringLiteral("screenshot"),
                                                QStringLiteral("quit")}));
    const QJsonObject shot = host.events(QStringLiteral("screenshot")).first();
    QCOMPARE(shot.value(QStringLiteral("file")).toString(), png);
    const QImage image(png);
    QVERIFY(!image.isNull());
    // The logged size is compared with the saved file, so the event cannot report another size
    // than the picture has.
    QCOMPARE(image.width(), shot.value(QStringLiteral("width")).toInt());
    QCOMPARE(image.height(), shot.value(QStringLiteral("height")).toInt());
}

void TestHostScript::screenshotShowsThePanel_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("body");      // of the script, before its screenshot
    QTest::addColumn<bool>("terminal");        // a terminal answers with the returned face
    QTest::addColumn<QString>("loginAnswer");  // empty: no login
    // A QByteArray, because + does not join two plain character arrays.
    const QByteArray password = kScriptPassword;
    QTest::newRow("edit mode") << QStringList{QStringLiteral("--edit")} << QByteArray() << false << QString();
    QTest::newRow("password login") << QStringList() << "login operator 0 5\n" + password + "\n" << false
                                    << QStringLiteral("0");
    // The script has no login command, yet one login is expected: the host logs the identified
    // user in by itself. The 30000 ms are an upper limit for the terminal's answer.
    QTest::newRow("identification") << QStringList() << QByteArray("identify\nwait-signal 30000\n") << true
                                    << QStringLiteral("0");
}

// The window as the host renders it on the offscreen platform (the Windows
// build's too): not blank, the panel's face label showing the default face,
// after an identification the face the terminal sent.
void TestHostScript::screenshotShowsThePanel()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, body);
    QFETCH(bool, terminal);
    QFETCH(QString, loginAnswer);
    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(host.makeStore(QStringLiteral("operator"), kScriptPassword, 7));
    // BI_SOURCE_HOME has to be set for the test. The same picture is what the terminal sends and
    // what the window is compared with.
    const QString picture = qEnvironmentVariable("BI_SOURCE_HOME") + QStringLiteral("/demo/face_demo.png");
    // Takes the environment of this run, so that it works with the same setup as the host, and is
    // started before the host so that it is there when the request arrives.
    CTerminalProcess simulator(host.environment());
    if (terminal)
        QVERIFY2(simulator.start({QStringLiteral("--user"), QStringLiteral("operator"), QStringLiteral("--picture"),
                                  picture}),
                 qPrintable(simulator.errorString()));
    // The name holds Chinese characters and a space: the host has to read the script as UTF-8 and
    // take the path whole. The "file" field of the event is compared with it below.
    const QString png = host.path(QStringLiteral("面板 shot.png"));
    const QString script = host.writeFile(QStringLiteral("shot.txt"), body + "screenshot " + png.toUtf8() + "\nquit\n");

    QVERIFY(host.run(arguments + QStringList{QStringLiteral("--plugin"), CHostRun::pluginDir(),
                                             QStringLiteral("--script"), script}));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());
    if (terminal)
        QVERIFY(simulator.stop());
    const QVector<QJsonObject> logins = host.events(QStringLiteral("login"));
    // An exact count, so the edit row also fails if a login happens that nobody asked for.
    QCOMPARE(logins.size(), loginAnswer.isEmpty() ? 0 : 1);
    if (!loginAnswer.isEmpty())
        QCOMPARE(logins.first().value(QStringLiteral("answer")).toString(), loginAnswer);

    const QVector<QJsonObject> shots = host.events(QStringLiteral("screenshot"));
    QCOMPARE(shots.size(), 1);
    QCOMPARE(shots.first().value(QStringLiteral("file")).toString(), png);
    CFaceShot shot;
    QString why;
    QVERIFY2(shot.read(shots.first(), &why), qPrintable(why));
    QVERIFY(!shot.isBlank());
    const QString icons = host.path(QStringLiteral("resource/product/common/gui/icon/bi/"));
    // After an identification the sent picture is expected and the light icon is the
    // counterexample; otherwise the light icon is expected and the dark one is the counterexample.
    const QString shown = terminal ? picture : icons + QStringLiteral("face_light.png");
    const QString other = terminal ? icons + QStringLiteral("face_light.png") : icons + QStringLiteral("face_dark.png");
    const double right = shot.differenceFrom(shown);
    const double wrong = shot.differenceFrom(other);
    // Printed on success too, so the distance of both values from the tolerance can be read before
    // anybody changes it.
    qInfo("mean difference from %s %.2f, from %s %.2f", qPrintable(QFileInfo(shown).fileName()), right,
          qPrintable(QFileInfo(other).fileName()), wrong);
    QVERIFY2(right < CFaceShot::kTolerance, qPrintable(QStringLiteral("the face differs by %1").arg(right)));
    // The counterexample has to miss the tolerance; otherwise a limit so wide that any face fits
    // would pass the check above.
    QVERIFY2(wrong > CFaceShot::kTolerance, qPrintable(QStringLiteral("the other differs by only %1").arg(wrong)));
}

void TestHostScript::scriptFaults_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown command")
        << QByteArray("identify\nfrobnicate now\n") << QByteArray() << 2 << "script.txt:2: unknown command";
    QTest::newRow("password where a command belongs")
        << QByteArray("check operator stdin\n") + kScriptPassword + "\n" << QByteArray() << 2
        << "script.txt:2: unknown command";
    // The script ends where the password should follow; the fault is reported at the line of the
    // command, not at the line that is absent.
    QTest::newRow("password line missing")
        << QByteArray("login operator 0 5\n") << QByteArray() << 2
        << "script.txt:1: login: the password line is missing";
    // A fifth word makes the argument count wrong. The message names only the command, since the
    // extra word is the password itself.
    QTest::newRow("password on the command line")
        << QByteArray("login operator 0 5 ") + kScriptPassword + "\n" + kScriptPassword + "\n"
        << QByteArray() << 2 << "script.txt:1: wrong arguments for \"login\"";
    // The script is correct here and the fault is the empty input, so it shows only when the check
    // asks for its password.
    QTest::newRow("standard input ends")
        << QByteArray("check operator stdin\n") << QByteArray() << 2
        << "no password on standard input";
}

void TestHostScript::scriptFaults()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    const QString file = host.writeFile(QStringLiteral("script.txt"), script);

    QVERIFY(host.run({QStringLiteral("--edit"), QStringLiteral("--plugin"), CHostRun::pluginDir(),
                      QStringLiteral("--script"), file},
                     input));

    QCOMPARE(host.exitCode(), exitCode);
    // Both streams are joined: the message may stand in either, and the password in neither.
    const QString transcript =
        QString::fromUtf8(host.standardOutput()) + QString::fromUtf8(host.standardError());
    QVERIFY2(transcript.contains(message), qPrintable(transcript));
    QVERIFY(!transcript.contains(QLatin1String(kScriptPassword)));
}

// No GUI application is needed: the window lives in the host's process, and QImage works without
// one.
QTEST_GUILESS_MAIN(TestHostScript)
#include "tst_host_script.moc"
