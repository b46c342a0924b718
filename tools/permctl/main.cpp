#include "CPermCtl.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("permctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PERMCTL_VERSION));
    CPermCtl ctl;
    return ctl.run(QCoreApplication::arguments());
}
