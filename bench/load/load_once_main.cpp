// One load sample in a fresh process: loads a widget plugin, takes its
// instance and creates one widget, shows it and waits for its first paint,
// then prints the nanoseconds of each step and of the whole, and of creating
// a second widget afterwards: "total load instance create second painted",
// where total ends after createWidget and painted after the first paint
// (both from before the load). A "cold" host has loaded
// nothing beforehand; a "station" host, like the real one, already links the
// platform libraries and has decoded images of its own.
#include "CBenchPlatform.h"
#include "CPaintWatch.h"
#include "CPluginWidgetInterface.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLibrary>
#include <QPluginLoader>
#include <QTextStream>
#include <QWidget>

#include <cstdio>

namespace {

bool loadPlatformLibraries()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const char *name : {"pub_utility_api", "pub_logger_api", "perm_mng_api"}) {
        QLibrary inLib(appDir + QStringLiteral("/../lib/") + QLatin1String(name));
        QLibrary inBin(appDir + QLatin1Char('/') + QLatin1String(name));
        if (!inLib.load() && !inBin.load()) {
            std::fprintf(stderr, "%s\n", qPrintable(inLib.errorString()));
            return false;
        }
    }
    return true;
}

// Decoding an image without naming its format sets up Qt's image readers,
// which a host has done long before it loads its panels.
void decodeAnImage()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QImage::fromData(buffer.data());
}

} // namespace

int main(int argc, char *argv[])
{
    CBenchPlatform::chooseOffscreen();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args[2] != QLatin1String("edit") && args[2] != QLatin1String("run"))
        || (args[3] != QLatin1String("cold") && args[3] != QLatin1String("station"))) {
        std::fprintf(stderr, "usage: bench_load_once PLUGIN edit|run cold|station\n");
        return 2;
    }
    QWidget host;
    if (args[3] == QLatin1String("station")) {
        if (!loadPlatformLibraries())
            return 1;
        decodeAnImage();
    }

    QElapsedTimer clock;
    clock.start();
    QPluginLoader loader(args[1]);
    if (!loader.load()) {
        std::fprintf(stderr, "%s\n", qPrintable(loader.errorString()));
        return 1;
    }
    const qint64 loaded = clock.nsecsElapsed();
    CPluginWidgetInterface *plugin = qobject_cast<CPluginWidgetInterface *>(loader.instance());
    if (!plugin) {
        std::fprintf(stderr, "not a widget plugin\n");
        return 1;
    }
    const qint64 instantiated = clock.nsecsElapsed();
    QWidget *widget = nullptr;
    void *widgetObject = nullptr;
    plugin->createWidget(&host, args[2] == QLatin1String("edit"), &widget, &widgetObject,
                         QVector<void *>());
    const qint64 created = clock.nsecsElapsed();
    CPaintWatch watch;
    if (widget)
        widget->installEventFilter(&watch);
    host.show();
    while (widget && !watch.painted())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const qint64 painted = clock.nsecsElapsed();
    QWidget *second = nullptr;
    plugin->createWidget(&host, args[2] == QLatin1String("edit"), &second, &widgetObject,
                         QVector<void *>());
    const qint64 secondCreated = clock.nsecsElapsed();

    QTextStream(stdout) << created << ' ' << loaded << ' ' << instantiated - loaded << ' '
                        << created - instantiated << ' ' << secondCreated - painted << ' ' << painted << '\n';
    return widget && second ? 0 : 1;
}
