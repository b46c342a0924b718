#include "CPermCtl.h"
#ifdef PERMCTL_FACE_VERBS
#  include "CEngineFaceSource.h"
#  include "CFaceVerbs.h"
#endif

#include <QApplication>
#include <QTextStream>

#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    // Enrolment from frames shows them where a display opens; everything
    // else needs none.
#ifdef PERMCTL_FACE_VERBS
    const bool window = CFaceVerbs::wantsWindow(argc, argv);
#else
    const bool window = false;
#endif
    if (window && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb;offscreen"
                                                                                  : "wayland;xcb;offscreen");
    std::unique_ptr<QCoreApplication> app(window ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("permctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PERMCTL_VERSION));
    // What a library throws (a decoder, the face network) ends the verb
    // with an error and 1, not the process with a signal.
    try {
        CPermCtl ctl;
#ifdef PERMCTL_FACE_VERBS
        // face add and face test describe faces with this program's engine.
        ctl.setFaceSourceFactory(
            [](CPermCtl &c) { return std::unique_ptr<CFaceSource>(new CEngineFaceSource(c)); });
#endif
        return ctl.run(QCoreApplication::arguments());
    } catch (const std::exception &e) {
        QTextStream(stderr) << "permctl: " << printable(QByteArray(e.what())) << '\n';
        return 1;
    }
}
