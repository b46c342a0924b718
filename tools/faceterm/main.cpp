#include "CFaceTerm.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("faceterm"));
    return CFaceTerm().run(QCoreApplication::arguments());
}
