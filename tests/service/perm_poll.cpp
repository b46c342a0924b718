// perm_poll SOCKET REQUEST: a station process of its own that asks the
// permission daemon on SOCKET for the result of the identification REQUEST,
// as a client that knew it would after a restart, and prints the code.
#include "CPermConnector.h"
#include "CPermMessage.h"
#include "CPermOperation.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QStringList>

#include <iostream>

using tqm_service::CPermMessage;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::cerr << "usage: perm_poll SOCKET REQUEST\n";
        return 2;
    }
    QLocalSocket socket;
    if (!tqm_service::CPermConnector::connectTo(socket, args.at(1), 5000))
        return 1;
    CPermMessage call(tqm_service::CPermOperation::IdentifyResult, 1);
    call.addInt64(args.at(2).toLongLong());
    std::string frame;
    call.encode(frame);
    socket.write(frame.data(), qint64(frame.size()));
    std::string buffer;
    CPermMessage answer;
    while (CPermMessage::take(buffer, 1 << 26, answer) == CPermMessage::Frame::Incomplete) {
        if (!socket.waitForReadyRead(5000))
            return 1;
        const QByteArray bytes = socket.readAll();
        buffer.append(bytes.constData(), std::size_t(bytes.size()));
    }
    qint32 code = -1;
    std::string oneTime;
    answer.intAt(0, code);
    answer.bytesAt(2, oneTime);
    std::cout << code << ' ' << (oneTime.empty() ? "no-password" : "password") << std::endl;
    return 0;
}
