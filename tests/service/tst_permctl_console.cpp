// Windows: permctl's password prompt at a console. The test runs it with a
// console's input as its standard input and reads the console back: echo is
// off while the prompt waits and on again after the answer, and after
// Ctrl+C ends permctl at the prompt; what is typed never shows. Ctrl+C goes
// to every program of the console, so the console is the test's own.
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QProcess>
#include <QtTest>

#include <windows.h>

#include <memory>

namespace {

BOOL WINAPI keepRunning(DWORD event)
{
    // Ctrl+C is for permctl; the test goes on.
    return event == CTRL_C_EVENT;
}

HANDLE input()
{
    return GetStdHandle(STD_INPUT_HANDLE);
}

bool echoOn()
{
    DWORD mode = 0;
    return GetConsoleMode(input(), &mode) && (mode & ENABLE_ECHO_INPUT);
}

// Types text at the console's keyboard, each character a key press and release.
bool type(const QString &text)
{
    QVector<INPUT_RECORD> records;
    for (const QChar c : text) {
        for (const BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD record{};
            record.EventType = KEY_EVENT;
            record.Event.KeyEvent.bKeyDown = down;
            record.Event.KeyEvent.wRepeatCount = 1;
            record.Event.KeyEvent.wVirtualKeyCode = c == QLatin1Char('\r') ? VK_RETURN : 0;
            record.Event.KeyEvent.uChar.UnicodeChar = c.unicode();
            records << record;
        }
    }
    DWORD written = 0;
    return WriteConsoleInputW(input(), records.constData(), DWORD(records.size()), &written)
           && written == DWORD(records.size());
}

// Everything the console's screen shows.
QString screen()
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(output, &info))
        return QString();
    QString text(info.dwSize.X * info.dwSize.Y, QLatin1Char(' '));
    DWORD read = 0;
    ReadConsoleOutputCharacterW(output, reinterpret_cast<wchar_t *>(text.data()), DWORD(text.size()), COORD{0, 0},
                                &read);
    return text.left(int(read));
}

} // namespace

class TestPermCtlConsole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void promptWithoutEcho();
    void ctrlCRestoresEcho();

private:
    // permctl add-user LOGIN at the console, once it shows its prompt.
    std::unique_ptr<QProcess> startAddUser(const QString &login);

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    QString m_profile;
};

void TestPermCtlConsole::initTestCase()
{
    // BI_TEST_OWN_CONSOLE: the console this test runs in is its own already
    // (under Wine a pseudo terminal made for it: a console that Wine makes
    // without a display has no input modes). Otherwise it makes one.
    if (!qEnvironmentVariableIsSet("BI_TEST_OWN_CONSOLE")) {
        FreeConsole();
        QVERIFY2(AllocConsole(), qPrintable(QStringLiteral("no console: error %1").arg(GetLastError())));
    }
    DWORD mode = 0;
    if (!GetConsoleMode(input(), &mode))
        QSKIP("this console has no input modes (a console that Wine makes without a display)");
    QVERIFY(mode & ENABLE_ECHO_INPUT);
    QVERIFY(SetConsoleCtrlHandler(keepRunning, TRUE));
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    m_profile = m_home->addProfile(QStringLiteral("sqlite"));
    QVERIFY(!m_profile.isEmpty());
}

std::unique_ptr<QProcess> TestPermCtlConsole::startAddUser(const QString &login)
{
    std::unique_ptr<QProcess> p(new QProcess);
    p->setProcessEnvironment(m_home->processEnvironment());
    // Standard input is the console's, as when an administrator types.
    p->setInputChannelMode(QProcess::ForwardedInputChannel);
    p->start(QStringLiteral(PERMCTL), {QStringLiteral("--profile"), m_profile, QStringLiteral("add-user"), login});
    QByteArray said;
    while (!said.contains("Password: ") && p->waitForReadyRead(30000))
        said += p->readAllStandardError();
    if (!said.contains("Password: "))
        qWarning("no prompt: %s", said.constData());
    return p;
}

void TestPermCtlConsole::promptWithoutEcho()
{
    const auto p = startAddUser(QStringLiteral("typed"));
    QCOMPARE(p->state(), QProcess::Running);
    QVERIFY(!echoOn());
    const QString password = QStringLiteral("Kq5!console-Secret");
    QVERIFY(type(password + QLatin1Char('\r')));
    QVERIFY(type(password + QLatin1Char('\r')));
    QVERIFY(p->waitForFinished(30000));
    QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
    QVERIFY(echoOn());
    QVERIFY(!screen().contains(password));
    QCOMPARE(
        m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*) FROM users WHERE login_name = 'typed'")).toInt(), 1);
}

void TestPermCtlConsole::ctrlCRestoresEcho()
{
    const auto p = startAddUser(QStringLiteral("interrupted"));
    QCOMPARE(p->state(), QProcess::Running);
    QVERIFY(!echoOn());
    QVERIFY(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    QVERIFY(p->waitForFinished(30000));
    // Windows' default handler ends it with STATUS_CONTROL_C_EXIT, Wine 8's with 0.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    QVERIFY2(DWORD(p->exitCode()) == (wine ? DWORD(0) : DWORD(STATUS_CONTROL_C_EXIT)),
             qPrintable(QStringLiteral("exit code %1 status %4, echo %2: %3").arg(DWORD(p->exitCode()), 0, 16).arg(echoOn()).arg(
                 QString::fromLocal8Bit(p->readAllStandardError() + p->readAllStandardOutput())).arg(int(p->exitStatus()))));
    QVERIFY(echoOn());
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*) FROM users WHERE login_name = 'interrupted'"))
                 .toInt(),
             0);
}

QTEST_GUILESS_MAIN(TestPermCtlConsole)
#include "tst_permctl_console.moc"
