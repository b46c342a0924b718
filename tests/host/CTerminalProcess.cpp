/*
 * Runs a terminal program beside a test: start() blocks until the program says that it serves, and
 * stop() asks it to end and kills it if it doesn't. Both channels are merged, and output() moves
 * what has arrived into one growing buffer, so text read after stop() still holds everything from
 * the start.
 */
#include "CTerminalProcess.h"

#include "CConsoleStop.h"
#include "CHostRun.h"

namespace {

const int kTimeoutMs = 30000;
// What the terminal writes once it has opened the store and looks for requests.
const char kServing[] = "serving the face identification requests";

} // namespace

CTerminalProcess::CTerminalProcess(const QProcessEnvironment &environment)
    : CTerminalProcess(environment, CHostRun::permctlProgram(), {QStringLiteral("terminal")})
{
}

CTerminalProcess::CTerminalProcess(const QProcessEnvironment &environment, const QString &program,
                                   const QStringList &leading)
    : m_program(program)
    , m_leading(leading)
{
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    CConsoleStop::prepare(m_process);
}

CTerminalProcess::~CTerminalProcess()
{
    stop();
}

bool CTerminalProcess::start(const QStringList &arguments)
{
    m_process.start(m_program, m_leading + arguments);
    if (!m_process.waitForStarted(kTimeoutMs)) {
        m_error = QStringLiteral("%1 does not start: %2").arg(m_program, m_process.errorString());
        return false;
    }
    // Searches the whole buffer each time, so a message split over two reads is still found. The
    // timeout starts anew with each piece of output; a program that exits ends the wait early.
    while (!output().contains(kServing)) {
        if (!m_process.waitForReadyRead(kTimeoutMs)) {
            m_error = QStringLiteral("%1 does not serve: %2").arg(m_program, text());
            return false;
        }
    }
    return true;
}

bool CTerminalProcess::stop()
{
    // Makes a second call harmless: the destructor's stop() after a test's own one merely reports
    // the same ending again.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    if (!CConsoleStop::request(m_process) || !m_process.waitForFinished(kTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished();
        // Keeps the last words of a killed program for text().
        output();
        return false;
    }
    output();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QByteArray CTerminalProcess::output()
{
    m_output += m_process.readAll();
    return m_output;
}

QString CTerminalProcess::text()
{
    return QString::fromLocal8Bit(output());
}

QString CTerminalProcess::errorString() const
{
    return m_error;
}
