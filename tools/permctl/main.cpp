#include "CPermCtl.h"

#include <QCoreApplication>
#include <QTextStream>

#include <exception>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("permctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PERMCTL_VERSION));
    // What a library throws (a decoder, the face network) ends the verb
    // with an error and 1, not the process with a signal.
    try {
        CPermCtl ctl;
        return ctl.run(QCoreApplication::arguments());
    } catch (const std::exception &e) {
        QTextStream(stderr) << "permctl: " << printable(QByteArray(e.what())) << '\n';
        return 1;
    }
}
