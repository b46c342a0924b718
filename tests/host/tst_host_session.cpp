/*
 * Runs the session, proxy, log and window inside the test process, against a fake panel and
 * without starting the host program. A test presets the fake's answers, starts an identification,
 * emits the panel's result signal as a service would and waits until the session reports it
 * handled. It then looks at three places: the calls the panel recorded, the events in the log and
 * the contents of the widgets. The temporary password has to arrive unchanged in the first, and
 * must not show in the log or in the window's labels.
 */
#include "CFakePanel.h"
#include "CHostSession.h"
#include "CHostWindow.h"
#include "CPanelProxy.h"
#include "CResultLog.h"
#include "CUserGroupList.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

// The host's side of an identification, against a panel that answers as the
// test says: what reaches the panel, what reaches the log, what the window shows.
class TestHostSession : public QObject
{
    Q_OBJECT

private slots:
    void groupList_data();
    void groupList();
    void identifiedUserIsLoggedIn_data();
    void identifiedUserIsLoggedIn();
    void unidentifiedShowsTheServicesText_data();
    void unidentifiedShowsTheServicesText();
    void slotsAreCalledByName();
    void panelWithoutTheInterfaceIsNamed();
    void windowOffersTheIdentifiedUsersGroups();
    void passwordFieldAfterIdentification_data();
    void passwordFieldAfterIdentification();
};

namespace {

const char kTempPwd[] = "tmp-7Yq2-Secret";

// Builds the flat list the panel sends: the count as an unsigned 64-bit number, then name and id
// in turn. Two groups become 2, "值班员", 4, "admins", 9. The type of the count matters, since the
// same list with a plain int is refused.
QVariantList userGroupOf(const QList<QPair<QString, int>> &groups)
{
    QVariantList list{QVariant::fromValue(static_cast<qulonglong>(groups.size()))};
    for (const auto &group : groups)
        list << group.first << group.second;
    return list;
}

// Joins both views of the log, the JSON events and the rows as a list would display them, so a
// password that shows in just one of them is still found.
QByteArray transcript(const CResultLog &log)
{
    QByteArray text;
    for (const QJsonObject &event : log.events())
        text += QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    for (int row = 0; row < log.rowCount(); ++row)
        text += log.data(log.index(row)).toString().toUtf8() + '\n';
    return text;
}

// The panel, its proxy, the log and the session, wired as bihost wires them.
struct Host
{
    // Guarded: a window that takes the panel in deletes it.
    QPointer<CFakePanel> panel = new CFakePanel;
    // The proxy takes the panel, and the session the proxy and the log. Members are initialised in
    // the order of declaration, so this order has to stay.
    CPanelProxy proxy{panel};
    CResultLog log;
    CHostSession session{&proxy, &log};

    // Without this connection the emitted results would not reach the session.
    Host() { proxy.connectPanel(); }
    ~Host() { delete panel; }
};

} // namespace

void TestHostSession::groupList_data()
{
    QTest::addColumn<QVariantList>("userGroup");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("firstId");

    // The list holds just the count 0 and is valid, unlike the empty list below, which lacks even
    // the count.
    QTest::newRow("no groups") << userGroupOf({}) << true << QStringList() << 0;
    QTest::newRow("two groups") << userGroupOf({{QStringLiteral("值班员"), 4}, {QStringLiteral("admins"), 9}})
                                << true << QStringList{QStringLiteral("值班员"), QStringLiteral("admins")} << 4;
    QTest::newRow("empty list") << QVariantList() << false << QStringList() << 0;
    // A refused list gives no groups and first id 0, the same as a valid list without groups; only
    // isValid() tells the two apart.
    QTest::newRow("count as int")
        << QVariantList{1, QStringLiteral("ops"), 4} << false << QStringList() << 0;
    // Announces two groups but carries one pair.
    QTest::newRow("count too large")
        << QVariantList{QVariant::fromValue(2ULL), QStringLiteral("ops"), 4} << false << QStringList() << 0;
    // An id has to arrive as a number; the text "4" is not converted.
    QTest::newRow("id as text")
        << QVariantList{QVariant::fromValue(1ULL), QStringLiteral("ops"), QStringLiteral("4")} << false
        << QStringList() << 0;
}

void TestHostSession::groupList()
{
    QFETCH(QVariantList, userGroup);
    QFETCH(bool, valid);
    QFETCH(QStringList, names);
    QFETCH(int, firstId);

    const CUserGroupList groups(userGroup);
    QCOMPARE(groups.isValid(), valid);
    QStringList got;
    for (const CUserGroupList::Group &group : groups.groups())
        got << group.name;
    QCOMPARE(got, names);
    QCOMPARE(groups.firstGroupId(), firstId);
    QCOMPARE(groups.toJson().size(), names.size());
}

void TestHostSession::identifiedUserIsLoggedIn_data()
{
    QTest::addColumn<QVariantList>("userGroup");
    QTest::addColumn<int>("groupId");
    QTest::addColumn<QString>("answer");

    // The first group in the list decides, so 4 is logged in and 9 is ignored.
    QTest::newRow("two groups: the first") << userGroupOf({{QStringLiteral("ops"), 4}, {QStringLiteral("admins"), 9}})
                                           << 4 << "0";
    QTest::newRow("no groups: 0, the service's first") << userGroupOf({}) << 0 << "0";
    // A refused login still counts as a handled result: resultHandled carries code 0, as the
    // identification itself succeeded.
    QTest::newRow("login refused") << userGroupOf({{QStringLiteral("ops"), 4}}) << 4 << "用户已锁定";
}

void TestHostSession::identifiedUserIsLoggedIn()
{
    QFETCH(QVariantList, userGroup);
    QFETCH(int, groupId);
    QFETCH(QString, answer);

    Host host;
    host.panel->loginAnswer = answer;
    // 45 has to turn up again as the last argument of sysLogin and as "minutes" in the login
    // event.
    host.session.setSessionMinutes(45);
    QSignalSpy handled(&host.session, &CHostSession::resultHandled);
    QVERIFY(host.session.identify());
    // The cycle runs from a successful start until the result has been handled, and is checked
    // again after the wait.
    QVERIFY(host.session.cycleRunning());

    emit host.panel->BIdentifyResult(0, QStringLiteral("张三"), QLatin1String(kTempPwd),
                                     QStringLiteral("cam-1"), userGroup, QString());
    // QSignalSpy::wait() looks for a signal that comes after the call. The session therefore has
    // to finish from the event loop and not inside the emit; handling the result at once would
    // make this time out.
    QVERIFY(handled.wait());

    QCOMPARE(handled.first().at(0).toInt(), 0);
    QVERIFY(!host.session.cycleRunning());
    // The panel gets the temporary password itself...
    QCOMPARE(host.panel->calls,
             (QStringList{QStringLiteral("slotBIdentify()"),
                          QStringLiteral("sysLogin(张三,%1,%2,45)").arg(QLatin1String(kTempPwd)).arg(groupId)}));
    // ...the log only its mask.
    const QVector<QJsonObject> &events = host.log.events();
    // The three are identify, result and login; the positions used below depend on it.
    QCOMPARE(events.size(), 3);
    const QJsonObject result = events.at(1);
    QCOMPARE(result.value(QStringLiteral("event")).toString(), QStringLiteral("result"));
    QCOMPARE(result.value(QStringLiteral("userName")).toString(), QStringLiteral("张三"));
    QCOMPARE(result.value(QStringLiteral("tempPwd")).toString(), QStringLiteral("******"));
    QCOMPARE(result.value(QStringLiteral("devTag")).toString(), QStringLiteral("cam-1"));
    // The log has to hold the groups exactly as the list parser writes them, for the empty list
    // too.
    QCOMPARE(result.value(QStringLiteral("groups")).toArray(), CUserGroupList(userGroup).toJson());
    const QJsonObject login = events.at(2);
    QCOMPARE(login.value(QStringLiteral("trigger")).toString(), QStringLiteral("identify"));
    QCOMPARE(login.value(QStringLiteral("groupId")).toInt(), groupId);
    QCOMPARE(login.value(QStringLiteral("minutes")).toInt(), 45);
    QCOMPARE(login.value(QStringLiteral("answer")).toString(), answer);
    QCOMPARE(login.value(QStringLiteral("password")).toString(), QStringLiteral("******"));
    QVERIFY(!transcript(host.log).contains(kTempPwd));
}

void TestHostSession::unidentifiedShowsTheServicesText_data()
{
    // Two different non-zero codes, as each has to be passed on unchanged and not reduced to a
    // plain failure.
    QTest::addColumn<int>("code");
    QTest::newRow("code 1") << 1;
    QTest::newRow("code 3") << 3;
}

void TestHostSession::unidentifiedShowsTheServicesText()
{
    QFETCH(int, code);

    Host host;
    QSignalSpy handled(&host.session, &CHostSession::resultHandled);
    host.session.identify();
    emit host.panel->BIdentifyResult(code, QString(), QString(), QString(), QVariantList(),
                                     QStringLiteral("识别超时"));
    QVERIFY(handled.wait());

    QCOMPARE(handled.first().at(0).toInt(), code);
    QCOMPARE(handled.first().at(1).toString(), QStringLiteral("识别超时"));
    // No sysLogin may follow: without a user there is nobody to log in.
    QCOMPARE(host.panel->calls, QStringList{QStringLiteral("slotBIdentify()")});
    // The result is the last event, which also shows that no login was logged after it.
    const QJsonObject result = host.log.events().last();
    QCOMPARE(result.value(QStringLiteral("code")).toInt(), code);
    QCOMPARE(result.value(QStringLiteral("strErr")).toString(), QStringLiteral("识别超时"));
    QVERIFY(!result.contains(QStringLiteral("userName")));
}

void TestHostSession::slotsAreCalledByName()
{
    Host host;
    // The panel refuses the start, so identify() has to return false and no cycle may begin.
    host.panel->startAnswer = false;
    host.panel->loginAnswer = QStringLiteral("用户口令错误");
    host.panel->checkAnswer = -1011;

    QCOMPARE(host.session.identify(), false);
    QVERIFY(!host.session.cycleRunning());
    // Passed on to the panel even though no cycle is running, as the list of calls below shows.
    host.session.cancel();
    QCOMPARE(host.session.login(QStringLiteral("ops"), QStringLiteral("pw-1"), 3, 10),
             QStringLiteral("用户口令错误"));
    QCOMPARE(host.session.check(QStringLiteral("ops"), QStringLiteral("pw-2")), -1011);

    // Arguments arrive as given and in the order user, password, group, minutes; the panel sees
    // the passwords in plain text while the log must not.
    QCOMPARE(host.panel->calls,
             (QStringList{QStringLiteral("slotBIdentify()"), QStringLiteral("slotCancelBIdentify()"),
                          QStringLiteral("sysLogin(ops,pw-1,3,10)"),
                          QStringLiteral("checkUserValid(ops,pw-2)")}));
    const QByteArray text = transcript(host.log);
    QVERIFY(!text.contains("pw-1"));
    QVERIFY(!text.contains("pw-2"));
}

void TestHostSession::panelWithoutTheInterfaceIsNamed()
{
    // A bare widget has neither the signal nor the slots. The proxy names the signal with its full
    // signature, and connectPanel() refuses.
    QWidget plain;
    CPanelProxy proxy(&plain);
    QCOMPARE(proxy.missingMethod(),
             QStringLiteral("BIdentifyResult(int,QString,QString,QString,QVariantList,QString)"));
    QVERIFY(!proxy.connectPanel());

    CFakePanel panel;
    CPanelProxy complete(&panel);
    // An empty name means that nothing is missing.
    QCOMPARE(complete.missingMethod(), QString());
    QVERIFY(complete.connectPanel());
}

void TestHostSession::windowOffersTheIdentifiedUsersGroups()
{
    Host host;
    // Declared after host and so destroyed before it: the window may delete the panel while the
    // session and the log it points to still exist.
    CHostWindow window(host.panel, &host.session, &host.log);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // findChild() returns the first match, so the test relies on the group box being the first
    // combo box it finds.
    auto *group = window.findChild<QComboBox *>();
    QVERIFY(group);
    // No groups are known yet, so an id can be typed, and 0 leaves the choice to the service.
    QVERIFY(group->isEditable());
    QCOMPARE(group->currentText(), QStringLiteral("0"));
    const QList<QLineEdit *> edits = window.findChildren<QLineEdit *>();
    QVERIFY(std::any_of(edits.begin(), edits.end(), [](const QLineEdit *edit) {
        return edit->echoMode() == QLineEdit::Password;
    }));

    // The lambda reads the texts at each call, so the same labels serve for the states before,
    // during and after the identification. It compares beginnings because a text can go on with
    // changing parts such as the seconds.
    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    auto shows = [&labels](const QString &prefix) {
        return std::any_of(labels.begin(), labels.end(), [&prefix](const QLabel *label) {
            return label->text().startsWith(prefix);
        });
    };
    QVERIFY(shows(QStringLiteral("Idle")));

    QSignalSpy handled(&host.session, &CHostSession::resultHandled);
    host.session.identify();
    // The status line counts the seconds of the running identification.
    QVERIFY(shows(QStringLiteral("Identifying: ")));
    // The device tag is empty and the error text is left to the signal's default.
    emit host.panel->BIdentifyResult(0, QStringLiteral("张三"), QLatin1String(kTempPwd), QString(),
                                     userGroupOf({{QStringLiteral("ops"), 4}, {QStringLiteral("admins"), 9}}));
    QVERIFY(handled.wait());

    // From here on only the user's own groups can be chosen; the box keeps each id as item data,
    // in the order of the list.
    QVERIFY(!group->isEditable());
    QCOMPARE(group->count(), 2);
    QCOMPARE(group->itemData(0).toInt(), 4);
    QCOMPARE(group->itemData(1).toInt(), 9);
    QVERIFY(std::any_of(edits.begin(), edits.end(), [](const QLineEdit *edit) {
        return edit->text() == QStringLiteral("张三");
    }));
    QVERIFY(shows(QStringLiteral("Identified: 张三")));
    // The login follows the identification by itself, so its answer is already shown without any
    // click.
    QVERIFY(shows(QStringLiteral("Log in: 0")));
    for (const QLabel *label : labels)
        QVERIFY(!label->text().contains(QLatin1String(kTempPwd)));
}

void TestHostSession::passwordFieldAfterIdentification_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("passwordAfter");

    QTest::newRow("identified: cleared") << 0 << QString();
    QTest::newRow("no match: kept") << 1 << QStringLiteral("earlier-pw");
}

// The password typed before an identification is not tried for the user it
// names; Return in the password field logs in.
void TestHostSession::passwordFieldAfterIdentification()
{
    QFETCH(int, code);
    QFETCH(QString, passwordAfter);

    Host host;
    CHostWindow window(host.panel, &host.session, &host.log);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QLineEdit *> edits = window.findChildren<QLineEdit *>();
    const auto password = std::find_if(edits.begin(), edits.end(), [](const QLineEdit *edit) {
        return edit->echoMode() == QLineEdit::Password;
    });
    // Checked before use, since the iterator is dereferenced from here on.
    QVERIFY(password != edits.end());
    QTest::keyClicks(*password, QStringLiteral("earlier-pw"));

    QSignalSpy handled(&host.session, &CHostSession::resultHandled);
    host.session.identify();
    // The failing row sends a temporary password and a group list as well. The window has to
    // ignore them, so the group stays 0 there.
    emit host.panel->BIdentifyResult(code, code == 0 ? QStringLiteral("bob") : QString(), QLatin1String(kTempPwd),
                                     QString(), userGroupOf({{QStringLiteral("ops"), 4}}),
                                     code == 0 ? QString() : QStringLiteral("no match"));
    QVERIFY(handled.wait());
    QCOMPARE((*password)->text(), passwordAfter);

    // Drops the calls made by the identification, so that only the login caused by Return is
    // compared.
    host.panel->calls.clear();
    (*password)->setFocus();
    QTest::keyClicks(*password, QStringLiteral("-typed"));
    QTest::keyClick(*password, Qt::Key_Return);
    const QString user = code == 0 ? QStringLiteral("bob") : QString();
    const int group = code == 0 ? 4 : 0;
    // Identified, the old password is gone and the call is "sysLogin(bob,-typed,4,30)". Without a
    // match the typed text follows the old one, the user is empty and the call is
    // "sysLogin(,earlier-pw-typed,0,30)". The 30 minutes are what the window uses when the test
    // sets none.
    QCOMPARE(host.panel->calls, QStringList{QStringLiteral("sysLogin(%1,%2-typed,%3,30)")
                                                .arg(user, passwordAfter)
                                                .arg(group)});
}

// The windows here are real widgets in this process, so the test needs a full QApplication.
QTEST_MAIN(TestHostSession)
#include "tst_host_session.moc"
