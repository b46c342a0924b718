// perm_squatter SOCKET: a process that takes the permission daemon's socket
// name (on Windows its pipe) while no daemon runs, as any account could. It
// answers nothing; it prints "listening" once it listens and, as each client
// goes, "closed N" with the bytes that client sent it.
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <iostream>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::cerr << "usage: perm_squatter SOCKET\n";
        return 2;
    }
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    if (!server.listen(args.at(1))) {
        std::cerr << "perm_squatter: " << server.errorString().toStdString() << "\n";
        return 1;
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
        while (QLocalSocket *client = server.nextPendingConnection()) {
            auto bytes = std::make_shared<qint64>(0);
            QObject::connect(client, &QLocalSocket::readyRead, client,
                             [client, bytes] { *bytes += client->readAll().size(); });
            QObject::connect(client, &QLocalSocket::disconnected, client, [client, bytes] {
                *bytes += client->readAll().size();
                std::cout << "closed " << *bytes << std::endl;
                client->deleteLater();
            });
        }
    });
    std::cout << "listening" << std::endl;
    return app.exec();
}
