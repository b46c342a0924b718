#include "CPanelLoader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

namespace {

// QGuiApplication takes "-plugin NAME" for itself and would swallow our
// --plugin option, so it gets the command line without it.
std::vector<char *> argumentsForQt(int argc, char *argv[])
{
    std::vector<char *> kept;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plugin" || arg == "-plugin") {
            ++i;
            continue;
        }
        if (arg.rfind("--plugin=", 0) == 0)
            continue;
        kept.push_back(argv[i]);
    }
    kept.push_back(nullptr);
    return kept;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    std::vector<char *> qtArgv = argumentsForQt(argc, argv);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("bihost"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loads the face login panel as the station host does."));
    parser.addHelpOption();
    const QCommandLineOption pluginOption(QStringLiteral("plugin"),
        QStringLiteral("Plugin file or folder (default: the plugins folder of the product)."),
        QStringLiteral("PATH"));
    const QCommandLineOption editOption(QStringLiteral("edit"), QStringLiteral("Create the panel in edit mode."));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"),
        QStringLiteral("Save the window to PNG once shown, then quit."), QStringLiteral("PNG"));
    parser.addOptions({pluginOption, editOption, shotOption});
    parser.process(arguments);

    QTextStream err(stderr);
    const QString pluginPath = parser.isSet(pluginOption)
        ? parser.value(pluginOption)
        : QCoreApplication::applicationDirPath() + QStringLiteral("/../plugins");
    const QStringList files = QFileInfo(pluginPath).isDir() ? CPanelLoader::pluginFiles(pluginPath)
                                                            : QStringList{pluginPath};
    if (files.isEmpty()) {
        err << "bihost: no plugin in " << pluginPath << '\n';
        return 2;
    }

    // The first widget plugin of the folder serves; a named file must be one.
    CPanelLoader loader;
    bool loaded = false;
    for (const QString &file : files) {
        loaded = loader.load(file);
        if (loaded)
            break;
        err << "bihost: " << loader.errorString() << '\n';
    }
    if (!loaded)
        return 2;

    QWidget window;
    window.setWindowTitle(QStringLiteral("bihost"));
    auto *layout = new QVBoxLayout(&window);
    QWidget *panel = loader.createWidget(&window, parser.isSet(editOption));
    if (!panel) {
        err << "bihost: the plugin created no widget\n";
        return 2;
    }
    layout->addWidget(panel);
    window.resize(320, 320);
    window.show();

    if (parser.isSet(shotOption)) {
        const QString png = parser.value(shotOption);
        QTimer::singleShot(200, &window, [&window, &err, png] {
            if (!window.grab().save(png)) {
                err << "bihost: cannot write " << png << '\n';
                QCoreApplication::exit(1);
                return;
            }
            QCoreApplication::quit();
        });
    }
    return app.exec();
}
