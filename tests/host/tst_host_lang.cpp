/*
 * Runs the host once per table row with a wrong password, so that the language of the one refusal
 * shows which translation was in force. A row supplies LANG and the extra options. The test
 * removes the variables that outrank LANG, runs a short login script, then reads the answer from
 * the login event and the fallback note from standard error.
 */
#include "CHostRun.h"

#include <QtTest>

// The language of bihost's texts and of the panel's answers: the system
// locale's translation, or the one --lang names, from the translations folder
// beside the program's.
class TestHostLang : public QObject
{
    Q_OBJECT

private slots:
    void answerInTheChosenLanguage_data();
    void answerInTheChosenLanguage();
};

namespace {

const char kPassword[] = "Lm3&host-lang-Secret";

} // namespace

void TestHostLang::answerInTheChosenLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("noted");

    const QString chinese = QStringLiteral("用户口令错误");
    const QString english = QStringLiteral("Wrong password");
    // Chinese is the source text, so it is expected for zh_CN and also wherever no translation
    // applies.
    QTest::newRow("C locale: as written") << "C" << QStringList() << chinese << false;
    QTest::newRow("system locale en_US") << "en_US.UTF-8" << QStringList() << english << false;
    QTest::newRow("system locale zh_CN") << "zh_CN.UTF-8" << QStringList() << chinese << false;
    QTest::newRow("--lang en") << "C" << QStringList{"--lang", "en"} << english << false;
    QTest::newRow("--lang en_GB falls back to en") << "C" << QStringList{"--lang", "en_GB"} << english << false;
    QTest::newRow("--lang over the system locale") << "en_US.UTF-8" << QStringList{"--lang", "zh_CN"} << chinese << false;
    // An unknown language leaves the source text in place, and of these rows it alone expects the
    // note on standard error.
    QTest::newRow("--lang without a translation") << "C" << QStringList{"--lang", "de"} << chinese << true;
}

void TestHostLang::answerInTheChosenLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, options);
    QFETCH(QString, answer);
    QFETCH(bool, noted);
#ifdef Q_OS_WIN
    if (options.isEmpty() && locale != QLatin1String("C"))
        QSKIP("on Windows the system locale is the account's Windows locale, not LANG");
#endif

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(host.makeStore(QStringLiteral("operator"), kPassword, 7));
    // The second line of the script is the password. It differs from kPassword, so the answer is a
    // translatable text and not "0".
    const QString script = host.writeFile(QStringLiteral("login.txt"),
                                          "login operator 7 30\nLm3&host-lang-Wrong\nquit\n");
    // These three take precedence over LANG; one inherited from the developer's shell would decide
    // the language instead of the row.
    host.environment().remove(QStringLiteral("LC_ALL"));
    host.environment().remove(QStringLiteral("LC_MESSAGES"));
    host.environment().remove(QStringLiteral("LANGUAGE"));
    host.environment().insert(QStringLiteral("LANG"), locale);

    QVERIFY(host.run(QStringList{QStringLiteral("--plugin"), CHostRun::pluginDir(),
                                 QStringLiteral("--script"), script}
                     + options));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());
    const QVector<QJsonObject> logins = host.events(QStringLiteral("login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().value(QStringLiteral("answer")).toString(), answer);
    // Compared in both directions: a note in a row that expects none fails too.
    QCOMPARE(host.standardError().contains("no translation for"), noted);
}

QTEST_MAIN(TestHostLang)
#include "tst_host_lang.moc"
