// perm_hammer PROFILE LOGIN COUNT: checks LOGIN with the password read from
// the first line of standard input COUNT times through the service of
// PROFILE, printing each code on a line of its own.
#include "perm_mng_api/CPermMngApi.h"

#include <QCoreApplication>
#include <QStringList>

#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::cerr << "usage: perm_hammer PROFILE LOGIN COUNT\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    const boost::shared_ptr<tqm_service::CPermMngApi> service =
        tqm_service::getPermMngInstance(args.at(1).toStdString(), true);
    if (!service) {
        std::cerr << "perm_hammer: no profile " << args.at(1).toStdString() << '\n';
        return 1;
    }
    const int count = args.at(3).toInt();
    for (int i = 0; i < count; ++i)
        std::cout << service->checkUserPwd(args.at(2).toStdString(), password) << std::endl;
    return 0;
}
