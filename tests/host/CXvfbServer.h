#ifndef CXVFBSERVER_H
#define CXVFBSERVER_H

#include <QProcess>
#include <QString>

// A virtual X server of the test's own on a display that the server itself
// picks free, so that parallel tests never share or race for one.
class CXvfbServer
{
public:
    CXvfbServer();
    ~CXvfbServer();
    CXvfbServer(const CXvfbServer &) = delete;
    CXvfbServer &operator=(const CXvfbServer &) = delete;

    // Starts Xvfb with one 24-bit screen; false with errorString() set.
    bool start(int width, int height);
    // ":N", for DISPLAY.
    QString display() const;
    QString errorString() const;

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};

#endif
