// perm_client_host PLUGIN PROFILE LOGIN: a host process as an operator
// station runs it, linked to perm_mng_api alone. It loads the panel's plugin
// file, logs LOGIN in once through PROFILE with the password read from
// standard input, and prints the code, then "module PATH" for every file
// the process has mapped, so that a test sees what a login brought in.
#include "perm_mng_api/CPermMngApi.h"

#include <QCoreApplication>
#include <QFile>
#include <QPluginLoader>
#include <QSet>
#include <QStringList>

#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::cerr << "usage: perm_client_host PLUGIN PROFILE LOGIN\n";
        return 2;
    }
    QPluginLoader plugin(args.at(1));
    if (!plugin.load()) {
        std::cerr << "perm_client_host: " << plugin.errorString().toStdString() << '\n';
        return 1;
    }
    const boost::shared_ptr<tqm_service::CPermMngApi> service =
        tqm_service::getPermMngInstance(args.at(2).toStdString(), true);
    if (!service) {
        std::cerr << "perm_client_host: no profile " << args.at(2).toStdString() << '\n';
        return 1;
    }
    std::string password;
    std::getline(std::cin, password);
    std::cout << service->userLogin(args.at(3).toStdString(), password, 0, 0, std::string(), false) << std::endl;

    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 1;
    QSet<QString> seen;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        const QString path = slash < 0 ? QString() : QString::fromLocal8Bit(line.mid(slash));
        if (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            std::cout << "module " << path.toStdString() << '\n';
        }
    }
    return 0;
}
