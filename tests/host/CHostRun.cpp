/*
 * Gives a test its own temporary product home and runs bihost, permctl and, on request, a
 * permission daemon in it as child processes. The constructor copies the home and builds one
 * environment that points at it; the three kinds of child share that environment, so changes to it
 * or to the settings have to come before the run they are meant for. run() blocks until bihost has
 * ended and stores its output and exit code, which the accessors and events() then read. A later
 * run() that gets as far as bihost's end replaces them.
 */
#include "CHostRun.h"
#include "CSourceHome.h"
#include "CTestAccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>

namespace {

// Bounds one bihost or permctl run. The face scripts wait up to 30000 ms for a signal, so this has
// to stay well above that.
const int kRunTimeoutMs = 120000;

} // namespace

CHostRun::CHostRun()
    : m_environment(QProcessEnvironment::systemEnvironment())
{
    // An empty m_homeError is what isReady() takes for success. The environment is filled in
    // either way, so a test has to check isReady() before it runs anything.
    if (!m_home.isValid())
        m_homeError = QStringLiteral("no temporary folder");
    else
        m_homeError = copySourceHome(m_home.path());
    m_environment.insert(QStringLiteral("TQM_PRODUCT_HOME"), m_home.path());
    // bihost shows the texts in the language of the system's locale; the
    // tests read them as written, on a machine of any locale.
    m_environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("C"));
}

bool CHostRun::isReady() const
{
    return m_homeError.isEmpty();
}

QString CHostRun::homeError() const
{
    return m_homeError;
}

QString CHostRun::home() const
{
    return m_home.path();
}

QString CHostRun::path(const QString &relative) const
{
    return m_home.filePath(relative);
}

// Returns an empty string when the file can't be opened or is written only in part. The result of
// mkpath() isn't looked at, since a missing folder makes open() fail.
QString CHostRun::writeFile(const QString &relative, const QByteArray &text)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        return QString();
    return file;
}

bool CHostRun::setSetting(const QString &key, const QVariant &value)
{
    QSettings settings(path(QStringLiteral("etc/settings.ini")), QSettings::IniFormat);
    settings.setValue(key, value);
    // Writes the file now rather than when control returns to an event loop: the next child
    // process reads it from disk, and status() can only report a write that has been tried.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

std::unique_ptr<QProcess> CHostRun::startDaemon(bool &started)
{
    // Stays true when no daemon is wanted, so run() can tell a null daemon that is fine from one
    // that failed.
    started = true;
    std::unique_ptr<QProcess> daemon;
    if (qEnvironmentVariable("BI_TEST_TRANSPORT") != QLatin1String("daemon"))
        return daemon;
    const QString ownGroup = CTestAccount::ownGroup();
#ifdef Q_OS_WIN
    // A pipe name of this run.
    const QString socket = QStringLiteral("biwidget-host-test-%1").arg(QCoreApplication::applicationPid());
#else
    const QString socket = path(QStringLiteral("permd.sock"));
#endif
    // The settings come before the start because the daemon reads them as it comes up. The chain
    // stops at the first one that can't be written, and the wait below is then skipped.
    started = setSetting(QStringLiteral("perm_mng/transport"), QStringLiteral("daemon"))
        && setSetting(QStringLiteral("perm_mng/daemon_socket"), socket)
        && setSetting(QStringLiteral("perm_mng/daemon_account"), CTestAccount::ownUser())
        && setSetting(QStringLiteral("permd/station_group"), ownGroup)
        && setSetting(QStringLiteral("permd/terminal_group"), ownGroup);
    daemon.reset(new QProcess);
    daemon->setProcessEnvironment(m_environment);
    daemon->start(QStringLiteral(PERMD_PATH), QStringList());
    QByteArray said;
    // Up to 100 rounds of at most 100 ms each, so about ten seconds. The text is gathered in said
    // because the word may arrive split over two reads, and a daemon that exits ends the loop at
    // once.
    for (int waited = 0; started && !said.contains("serving") && waited < 100; ++waited) {
        daemon->waitForReadyRead(100);
        said += daemon->readAllStandardError();
        started = daemon->state() != QProcess::NotRunning;
    }
    // Running is not enough: a daemon still silent after the last round counts as not started.
    started = started && said.contains("serving");
    return daemon;
}

bool CHostRun::run(const QStringList &arguments, const QByteArray &input)
{
    bool daemonStarted = false;
    // Owned here, so that a return before the end of run() destroys the QProcess, which kills a
    // daemon still running.
    const std::unique_ptr<QProcess> daemon = startDaemon(daemonStarted);
    if (!daemonStarted)
        return false;
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(bihost(), arguments);
    if (!process.waitForStarted())
        return false;
    process.write(input);
    // Gives bihost an end of file after the input; a script that reads standard input would
    // otherwise wait for more.
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(kRunTimeoutMs);
    if (!ended)
        process.kill();
    // Collects the process after a kill; for one that has already ended it returns at once. The
    // output is read only after this, when it is complete.
    process.waitForFinished();
    m_stdout = process.readAllStandardOutput();
    m_stderr = process.readAllStandardError();
    // A crash gives -1, so it can't pass for one of the exit codes that the tests expect.
    m_exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The daemon goes last, since bihost's calls depend on it until bihost has ended.
    if (daemon) {
        daemon->terminate();
        daemon->waitForFinished(10000);
    }
    return ended;
}

bool CHostRun::permctl(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(permctlProgram(), arguments);
    if (!process.waitForStarted())
        return false;
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(kRunTimeoutMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Each step needs the one before, and the chain stops at the first failure: join names both the
// group and the user. The password goes through standard input as one line, which keeps it out of
// the argument list.
bool CHostRun::makeStore(const QString &user, const QByteArray &password, int groupId)
{
    const QString group = QString::number(groupId);
    return permctl({QStringLiteral("init")})
        && permctl({QStringLiteral("add-group"), group, QStringLiteral("operators"),
                    QStringLiteral("--permissions"), QStringLiteral("login")})
        && permctl({QStringLiteral("add-user"), user, QStringLiteral("--password-stdin")},
                   password + '\n')
        && permctl({QStringLiteral("join"), user, group});
}

int CHostRun::exitCode() const
{
    return m_exitCode;
}

QByteArray CHostRun::standardOutput() const
{
    return m_stdout;
}

QByteArray CHostRun::standardError() const
{
    return m_stderr;
}

// Lines that aren't a JSON object are skipped without an error. Output of "{}\n" splits into "{}"
// and an empty piece, and gives one event.
QVector<QJsonObject> CHostRun::events() const
{
    QVector<QJsonObject> parsed;
    for (const QByteArray &line : m_stdout.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            parsed.append(document.object());
    }
    return parsed;
}

QVector<QJsonObject> CHostRun::events(const QString &name) const
{
    QVector<QJsonObject> named;
    for (const QJsonObject &event : events()) {
        if (event.value(QStringLiteral("event")).toString() == name)
            named.append(event);
    }
    return named;
}

// The order of the files isn't fixed, so the result is good for searching but not for comparing.
// Without a log folder it is empty.
QByteArray CHostRun::logFiles() const
{
    QByteArray text;
    QDirIterator it(path(QStringLiteral("log")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

QProcessEnvironment &CHostRun::environment()
{
    return m_environment;
}

QString CHostRun::bihost()
{
    return QStringLiteral(BIHOST_PATH);
}

QString CHostRun::permctlProgram()
{
    return QStringLiteral(PERMCTL_PATH);
}

// Read when the test runs, unlike the two program paths above, which are compiled in; empty when
// the variable isn't set.
QString CHostRun::pluginDir()
{
    return qEnvironmentVariable("BI_PLUGIN_DIR");
}
