// One memory sample in a fresh host process: creates COUNT panels (kind
// "panel", through the plugin as the host does) or COUNT bare widgets of the
// same make-up (kind "bare": QWidget, QGridLayout, scaled QLabel with the
// same pixmap, running QTimer), shows them, and prints the resident,
// proportional and private bytes before and after: "rss-before rss-after
// pss-before pss-after private-before private-after". In run mode the
// store is opened before the first reading, whatever the kind, so that
// both sides carry Qt SQL and the store's page cache alike.
#include "CBenchHome.h"
#include "CBenchPlatform.h"
#include "CPluginWidgetInterface.h"
#include "CResidentMemory.h"
#include "perm_mng_api/CPermMngApi.h"
#include "pub_utility_api/CFileStyle.h"
#include "pub_utility_api/CFileUtil.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPluginLoader>
#include <QRect>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>

namespace {

const int kPollIntervalMs = 500;
const int kHostWidth = 1280;
const int kHostHeight = 800;

QWidget *bareWidget(QWidget *parent, const QPixmap &face)
{
    QWidget *widget = new QWidget(parent);
    QGridLayout *grid = new QGridLayout(widget);
    QLabel *label = new QLabel(widget);
    label->setScaledContents(true);
    label->setPixmap(face);
    grid->addWidget(label);
    QTimer *timer = new QTimer(widget);
    QObject::connect(timer, &QTimer::timeout, widget, [] {});
    timer->start(kPollIntervalMs);
    return widget;
}

QPixmap defaultFace()
{
    const std::string style = tqm_public::CFileStyle::getCurStyle("light");
    return QPixmap(QString::fromStdString(tqm_public::CFileUtil::getPathOfResFile(
        "gui/icon/bi/face_" + style + ".png", "product", "zh")));
}

// Lets layouts settle and the window paint, as a host's first frames would.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char *argv[])
{
    CBenchPlatform::chooseOffscreen();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() == 4 ? args[2].toInt() : 0;
    const bool panel = args.value(1) == QLatin1String("panel");
    if (count < 1 || (!panel && args[1] != QLatin1String("bare"))) {
        std::fprintf(stderr, "usage: bench_memory_once panel|bare COUNT edit|run\n");
        return 2;
    }
    const bool editMode = args[3] == QLatin1String("edit");

    // A fixed window that the widgets share as tiles: its backing store is
    // the same for every count and is allocated before the first reading.
    QWidget host;
    host.setFixedSize(kHostWidth, kHostHeight);
    host.show();

    // The library itself is figure 1's matter: load it before the first reading.
    CPluginWidgetInterface *plugin = nullptr;
    QPluginLoader loader(CBenchHome::panelPlugin());
    if (panel) {
        plugin = qobject_cast<CPluginWidgetInterface *>(loader.instance());
        if (!plugin) {
            std::fprintf(stderr, "%s\n", qPrintable(loader.errorString()));
            return 1;
        }
    }
    // Style, fonts and paint engine are set up on the first widget a process
    // shows, whatever kind it is: a throw-away widget takes that cost out of
    // the per-widget figures.
    QWidget *warmUp = bareWidget(&host, QPixmap());
    warmUp->setGeometry(host.rect());
    warmUp->show();
    settle();
    delete warmUp;
    // The panel's own service object, which its run-mode widgets share.
    boost::shared_ptr<tqm_service::CPermMngApi> service;
    if (!editMode) {
        service = tqm_service::getPermMngInstance("base", true);
        if (!service || service->init() != 0) {
            std::fprintf(stderr, "the store cannot be opened\n");
            return 1;
        }
    }
    settle();

    const std::int64_t before = CResidentMemory::bytes();
    const std::int64_t pssBefore = CResidentMemory::proportionalBytes();
    const std::int64_t privateBefore = CResidentMemory::privateBytes();
    const int columns = static_cast<int>(std::ceil(std::sqrt(count)));
    const int rows = (count + columns - 1) / columns;
    const QSize tile(kHostWidth / columns, kHostHeight / rows);
    const QPixmap face = panel ? QPixmap() : defaultFace();
    for (int i = 0; i < count; ++i) {
        QWidget *widget = nullptr;
        if (panel) {
            void *widgetObject = nullptr;
            plugin->createWidget(&host, editMode, &widget, &widgetObject, QVector<void *>());
        } else {
            widget = bareWidget(&host, face);
        }
        widget->setGeometry(QRect(QPoint(i % columns * tile.width(), i / columns * tile.height()), tile));
        widget->show();
    }
    settle();
    const std::int64_t after = CResidentMemory::bytes();
    const std::int64_t pssAfter = CResidentMemory::proportionalBytes();
    const std::int64_t privateAfter = CResidentMemory::privateBytes();

    QTextStream(stdout) << before << ' ' << after << ' ' << pssBefore << ' ' << pssAfter << ' ' << privateBefore
                        << ' ' << privateAfter << '\n';
    return before < 0 || after < 0 ? 1 : 0;
}
