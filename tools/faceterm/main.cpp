/*
 * Creates the Qt application first, with or without a screen as the arguments ask, then lets
 * CFaceTerm run and returns its result as exit code.
 */
#include "CFaceTerm.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    // A headless terminal needs no display.
    std::unique_ptr<QCoreApplication> app(CFaceTerm::wantsScreen(argc, argv) ? new QApplication(argc, argv)
                                                                             : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("faceterm"));
    return CFaceTerm().run(QCoreApplication::arguments());
}
