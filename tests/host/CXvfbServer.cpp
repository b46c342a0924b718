/*
 * Starts an Xvfb process and learns from its standard output which display it took. start()
 * returns true only after that number has been read, so display() is empty until then. The
 * destructor ends the server, which makes the object's lifetime the display's lifetime.
 */
#include "CXvfbServer.h"

#include <QStandardPaths>
#include <QStringList>

namespace {

const int kStartTimeoutMs = 30000;

} // namespace

CXvfbServer::CXvfbServer() = default;

CXvfbServer::~CXvfbServer()
{
    // Asks first and kills only after the timeout. The last wait returns at once if the server has
    // already ended.
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(kStartTimeoutMs))
            m_server.kill();
        m_server.waitForFinished();
    }
}

bool CXvfbServer::start(int width, int height)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return false;
    }
    // -displayfd: the server chooses a free display and writes its number
    // to our pipe once it accepts connections.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                             QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("%1x%2x24").arg(width).arg(height),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_server.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("Xvfb does not start: %1").arg(m_server.errorString());
        return false;
    }
    // Waits for a whole line, not just for some bytes: of "12\n" the "1" could arrive alone and
    // would name another display.
    while (!m_server.canReadLine()) {
        if (!m_server.waitForReadyRead(kStartTimeoutMs)) {
            m_error = QStringLiteral("Xvfb names no display");
            return false;
        }
    }
    bool ok = false;
    // A line "99\n" is trimmed to "99" and gives the display ":99"; anything that isn't a number
    // is an error.
    const int number = m_server.readLine().trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb names no display");
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

QString CXvfbServer::display() const
{
    return m_display;
}

QString CXvfbServer::errorString() const
{
    return m_error;
}
