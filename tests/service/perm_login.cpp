// perm_login PROFILE LOGIN: opens the store of PROFILE, then logs LOGIN in
// once with the password read from the first line of standard input (so a
// test can start several of these and let them race) and prints the code.
#include "perm_mng_api/CPermMngApi.h"

#include <QCoreApplication>
#include <QStringList>

#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::cerr << "usage: perm_login PROFILE LOGIN\n";
        return 2;
    }
    const boost::shared_ptr<tqm_service::CPermMngApi> service =
        tqm_service::getPermMngInstance(args.at(1).toStdString(), true);
    if (!service || service->init() != 0) {
        std::cerr << "perm_login: no store for profile " << args.at(1).toStdString() << '\n';
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string password;
    std::getline(std::cin, password);
    std::cout << service->userLogin(args.at(2).toStdString(), password, 0, 0, std::string(), false) << std::endl;
    return 0;
}
