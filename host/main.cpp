/*
 * Reads the command line, loads the widget plugins, puts one panel into a window and then either
 * leaves it to the user or runs a scenario and quits. Each stage that fails returns its own exit
 * code before the next one starts. Events pass through the result log, whose signal prints them to
 * stdout as JSON lines, while diagnostics go to stderr. The order matters: options are parsed
 * before the application exists, translations are installed before the panel is created, and the
 * panel is checked before the session and window receive it.
 */
#include "CHostSession.h"
#include "CHostTranslations.h"
#include "CHostWindow.h"
#include "CPanelLoader.h"
#include "CPanelProxy.h"
#include "CResultLog.h"
#include "CScript.h"
#include "CScriptRunner.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exit codes besides the scenario's own (a fault of the scenario: 2).
const int kExitScreenshot = 1;
// Also returned for a scenario file that does not load.
const int kExitUsage = 2;
// A library failed to load, or the path held no widget plugin.
const int kExitPlugin = 3;
// The plugin loaded, but its widget is null, lacks a needed method or cannot be connected.
const int kExitPanel = 4;
const int kExitNoDisplay = 5;

// QGuiApplication takes "-plugin NAME" for itself and would swallow our
// --plugin option, so it gets the command line without it.
std::vector<char *> argumentsForQt(int argc, char *argv[])
{
    // Holds the pointers of argv, not copies of the strings. For "bihost --plugin p.so --edit" it
    // ends up as "bihost", "--edit" and the closing null.
    std::vector<char *> kept;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plugin" || arg == "-plugin") {
            // Skips the option's value too; if the option comes last, this just ends the loop.
            ++i;
            continue;
        }
        // The joined form carries its value in the same argument, so nothing after it is skipped.
        if (arg.rfind("--plugin=", 0) == 0)
            continue;
        kept.push_back(argv[i]);
    }
    // An argv array ends with a null pointer, which the caller must leave out of the count.
    kept.push_back(nullptr);
    return kept;
}

// A run without a person, on a machine without a display, takes the
// offscreen platform unless one was chosen. A window needs a display: false
// when there is none, as Qt's platform set-up would abort the program.
bool choosePlatform(bool unattended)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // One of these is enough, and a variable set to an empty string counts as not set.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    if (!unattended)
        return false;
    // Has an effect only if set before QApplication is constructed, which is when Qt reads it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
#else
    Q_UNUSED(unattended)
#endif
    return true;
}

// Checks every library that path names (a file, or the files of a folder) and
// keeps the widget plugins. In a folder, plugins of other interfaces are
// passed over; anything else that is not a widget plugin is an error.
std::vector<std::unique_ptr<CPanelLoader>> loadWidgetPlugins(const QString &path, QTextStream &err,
                                                             bool *ok)
{
    std::vector<std::unique_ptr<CPanelLoader>> plugins;
    const bool folder = QFileInfo(path).isDir();
    const QStringList files = folder ? CPanelLoader::pluginFiles(path) : QStringList{path};
    *ok = true;
    // The loop goes on after a failure, so one run reports every faulty library.
    for (const QString &file : files) {
        auto loader = std::make_unique<CPanelLoader>();
        const CPanelLoader::Outcome outcome = loader->load(file);
        if (outcome == CPanelLoader::Outcome::Loaded) {
            plugins.push_back(std::move(loader));
        } else if (folder && outcome == CPanelLoader::Outcome::OtherInterface) {
            // Reported, but ok stays true: a folder may mix plugins of several interfaces.
            err << "bihost: passed over: " << loader->errorString() << '\n';
        } else {
            err << "bihost: " << loader->errorString() << '\n';
            *ok = false;
        }
    }
    // Covers an empty folder or one with nothing but other interfaces, where no load failed. It
    // also guarantees that ok being true means at least one plugin, on which the caller's front()
    // relies.
    if (*ok && plugins.empty()) {
        err << "bihost: " << QFileInfo(path).absoluteFilePath() << ": no widget plugin\n";
        *ok = false;
    }
    return plugins;
}

void printEvent(const QJsonObject &event)
{
    // Compact output has no line breaks of its own, so a reader can take one line as one event.
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // Stdout is usually block-buffered when piped; without the flush a reader would get the events
    // late.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Parsed before the application exists: which platform it needs depends
    // on the options, and a usage error needs none.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loads the face login panel as the station host does.\n\nScript commands:\n")
        + CScript::syntax());
    // This call registers --help-all as well; helpAllOption below is not added to the parser and
    // serves to look that option up by name.
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption helpAllOption(QStringLiteral("help-all"));
    const QCommandLineOption pluginOption(QStringLiteral("plugin"),
        QStringLiteral("Plugin file or folder (default: the plugins folder of the product)."),
        QStringLiteral("PATH"));
    const QCommandLineOption editOption(QStringLiteral("edit"),
        QStringLiteral("Create the panel in edit mode."));
    const QCommandLineOption scriptOption(QStringLiteral("script"),
        QStringLiteral("Run the scenario in FILE, print one JSON line per event, then quit."),
        QStringLiteral("FILE"));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"),
        QStringLiteral("Save the window to PNG once shown (after the scenario), then quit."),
        QStringLiteral("PNG"));
    const QCommandLineOption langOption(QStringLiteral("lang"),
        QStringLiteral("Show the texts in language LANG, for example en or zh_CN (default: the system's)."),
        QStringLiteral("LANG"));
    parser.addOptions({pluginOption, editOption, scriptOption, shotOption, langOption});
    QTextStream err(stderr);
    // Unlike process(), parse() returns on an error instead of exiting, so the message and the
    // exit code are chosen here.
    if (!parser.parse(arguments)) {
        err << "bihost: " << parser.errorText() << '\n';
        return kExitUsage;
    }
    const bool wantsHelp = parser.isSet(helpOption) || parser.isSet(helpAllOption);
    // Help, a scenario and a screenshot all count as unattended, so they work without a display.
    if (!choosePlatform(wantsHelp || parser.isSet(scriptOption) || parser.isSet(shotOption))) {
        err << "bihost: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
               "run a scenario with --script, or choose a platform with QT_QPA_PLATFORM\n";
        return kExitNoDisplay;
    }

    // QApplication keeps a reference to the count and uses the array, so both must live as long as
    // app does.
    std::vector<char *> qtArgv = argumentsForQt(argc, argv);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("bihost"));

    // Only process() prints the help with Qt's own options; it exits.
    if (parser.isSet(helpAllOption))
        parser.process(arguments);
    if (wantsHelp)
        parser.showHelp(0);

    // Before any widget exists, so every text comes out translated.
    CHostTranslations translations(QCoreApplication::applicationDirPath()
                                   + QStringLiteral("/" BIHOST_TRANSLATIONS_DIR));
    const QLocale language = parser.isSet(langOption) ? QLocale(parser.value(langOption))
                                                      : QLocale::system();
    // A missing translation is reported only if the language was asked for; for the system's
    // language the run goes on silently.
    if (translations.install(language).isEmpty() && parser.isSet(langOption))
        err << "bihost: no translation for " << parser.value(langOption)
            << ": the texts stay as written\n";

    CScript script;
    // Loaded ahead of the plugins, so a faulty scenario ends the run before a panel is created.
    if (parser.isSet(scriptOption) && !script.load(parser.value(scriptOption))) {
        err << "bihost: " << parser.value(scriptOption) << ':' << script.errorLine() << ": "
            << script.errorString() << '\n';
        return kExitUsage;
    }

    const QString pluginPath = parser.isSet(pluginOption)
        ? parser.value(pluginOption)
        : QCoreApplication::applicationDirPath() + QStringLiteral("/" BIHOST_PLUGIN_DIR);
    bool pluginsOk = false;
    // Declared before the window and therefore destroyed after it, so the loaders outlast the
    // window that shows the panel.
    const std::vector<std::unique_ptr<CPanelLoader>> plugins =
        loadWidgetPlugins(pluginPath, err, &pluginsOk);
    if (!pluginsOk)
        return kExitPlugin;
    // The station places one panel; further widget plugins are only checked.
    const CPanelLoader &plugin = *plugins.front();
    for (size_t i = 1; i < plugins.size(); ++i)
        err << "bihost: not placed, one panel is: " << plugins[i]->fileName() << '\n';

    const bool editMode = parser.isSet(editOption);
    // The panel has no parent yet, which is why the failure paths below delete it themselves.
    QWidget *panel = plugins.front()->createWidget(nullptr, editMode);
    if (!panel) {
        err << "bihost: " << plugin.fileName() << ": the plugin created no widget\n";
        return kExitPanel;
    }
    // The methods are checked before the signal is connected, so the message can name the one that
    // is missing.
    CPanelProxy proxy(panel);
    const QString missing = proxy.missingMethod();
    if (!missing.isEmpty()) {
        err << "bihost: " << plugin.fileName() << ": the panel has no " << missing << '\n';
        delete panel;
        return kExitPanel;
    }
    if (!proxy.connectPanel()) {
        err << "bihost: " << plugin.fileName() << ": cannot connect BIdentifyResult\n";
        delete panel;
        return kExitPanel;
    }

    CResultLog log;
    // Connected before the first append, otherwise the start event would not be printed.
    QObject::connect(&log, &CResultLog::appended, &printEvent);
    CHostSession session(&proxy, &log);
    CHostWindow window(panel, &session, &log);
    // Reports the platform Qt really uses, for example "offscreen" when choosePlatform() picked
    // it.
    log.append({{QStringLiteral("event"), QStringLiteral("start")},
                {QStringLiteral("plugin"), plugin.fileName()},
                {QStringLiteral("mode"), editMode ? QStringLiteral("edit") : QStringLiteral("run")},
                {QStringLiteral("platform"), QGuiApplication::platformName()}});
    window.show();

    // With neither option the user drives the panel, and the loop's own result becomes the exit
    // code.
    if (!parser.isSet(scriptOption) && !parser.isSet(shotOption))
        return app.exec();

    // For a screenshot without a scenario the script is still the default one, and the runner is
    // used all the same: its finished signal triggers the picture.
    CScriptRunner runner(script, &session, &window, &log);
    // The captured locals stay alive while the handler can run, because app.exec() is called from
    // this same function.
    QObject::connect(&runner, &CScriptRunner::finished, &app, [&](int exitCode) {
        if (parser.isSet(shotOption)) {
            QJsonObject shot = window.saveScreenshot(parser.value(shotOption));
            // The scenario's own failure takes precedence: with a failed screenshot, code 0
            // becomes 1 but code 2 stays 2.
            if (shot.contains(QStringLiteral("error")) && exitCode == 0)
                exitCode = kExitScreenshot;
            shot.insert(QStringLiteral("event"), QStringLiteral("screenshot"));
            log.append(shot);
        }
        // Logged after the screenshot, with the code as finally settled, so it matches what the
        // process returns.
        log.append({{QStringLiteral("event"), QStringLiteral("quit")},
                    {QStringLiteral("code"), exitCode}});
        QCoreApplication::exit(exitCode);
    });
    // Started after the connection is made, so that finished cannot be missed.
    runner.start();
    return app.exec();
}
