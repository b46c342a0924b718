/*
 * Turns the command line and the [face] settings into one configuration, builds the chain of
 * objects that serves requests, and hands control to the terminal's loop. An option is laid over
 * the loaded settings before the liveness and camera choices are checked, so that the later steps
 * see one final value. Frames go from the source through the engine to the recogniser, which asks
 * an identifier for the user and, with a screen, reports each view to the window. Queue and
 * identifier are chosen as a pair, either both through the daemon or both on one shared store. The
 * objects refer to one another, so their order in run() is also their order of lifetime.
 */
#include "CFaceTerm.h"

#include "CDaemonFaceIdentifier.h"
#include "CDaemonIdentifyQueue.h"
#include "CFaceRecogniser.h"
#include "CFaceWindow.h"
#include "CFaceTermSettings.h"
#include "CFrameSource.h"
#include "CIdentifyTerminal.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPermTransport.h"
#include "CSnapshots.h"
#include "CStoreFaceIdentifier.h"
#include "CStoreIdentifyQueue.h"

#include "face_engine/CFaceEngine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <QTextStream>

#include <opencv2/core/utils/logger.hpp>

#include <memory>

namespace {

// Returns the exit code it is given, so that a caller can report and leave in one statement. The
// default 1 stands for a failed start; callers pass 2 for a wrong command line.
int fail(QTextStream &err, const QString &message, int code = 1)
{
    err << "faceterm: " << message << '\n';
    err.flush();
    return code;
}

// An option that was not given counts as good and leaves value alone, which is how the setting or
// default already in it survives. A text that is no number, or is too large for an int, fails
// through ok. With high 240, "240" passes while "0" and "241" are refused. A refused number has
// already overwritten value, so the caller must not go on with it.
bool positive(const QCommandLineParser &p, const QString &name, int high, int &value)
{
    if (!p.isSet(name))
        return true;
    bool ok = false;
    value = p.value(name).toInt(&ok);
    return ok && value > 0 && value <= high;
}

} // namespace

// Works on the raw argv because it has to answer before an application object exists. The option
// alone settles it; otherwise the settings are read, and a screen value that load() refuses counts
// as no screen here and is reported by run().
bool CFaceTerm::wantsScreen(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--window") == 0)
            return true;
    return CFaceTermSettings::load().screen != CFaceTermSettings::Screen::None;
}

int CFaceTerm::run(const QStringList &args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    // In Qt 5 a text stream encodes with the locale's codec unless told otherwise, which could
    // lose characters of names in a plain C locale.
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Camera face terminal: identifies the operator in front of this station for its identification "
        "requests. Settings: [face] of etc/settings.ini in the product home."));
    p.addHelpOption();
    p.addOptions({
        {QStringLiteral("camera"), QStringLiteral("The camera: a device file (/dev/video0) or an index "
                                                  "(default: setting face/camera)."),
         QStringLiteral("DEVICE")},
        {QStringLiteral("video"), QStringLiteral("Frames from a video file instead of a camera."),
         QStringLiteral("FILE")},
        {QStringLiteral("images"), QStringLiteral("Frames from an image sequence, e.g. frame-%03d.png."),
         QStringLiteral("PATTERN")},
        {QStringLiteral("width"), QStringLiteral("Camera frame width (default: face/camera_width, 640)."),
         QStringLiteral("PIXELS")},
        {QStringLiteral("height"), QStringLiteral("Camera frame height (default: face/camera_height, 480)."),
         QStringLiteral("PIXELS")},
        {QStringLiteral("fps"), QStringLiteral("Camera frame rate (default: face/camera_fps, the camera's)."),
         QStringLiteral("N")},
        {QStringLiteral("keep-open"), QStringLiteral("Keep the camera open between requests (default: opened "
                                                     "for each; setting face/keep_camera_open).")},
        {QStringLiteral("device"), QStringLiteral("The device tag sent with an identification (default: "
                                                  "face/device_tag, faceterm)."),
         QStringLiteral("TAG")},
        {QStringLiteral("profile"), QStringLiteral("Service profile of the settings (default: base)."),
         QStringLiteral("NAME"), QLatin1String(tqm_service::CPermProfile::kBaseName)},
        {QStringLiteral("station"), QStringLiteral("Serve station NAME instead of this station."),
         QStringLiteral("NAME")},
        {QStringLiteral("once"), QStringLiteral("Serve one request, then stop.")},
        {QStringLiteral("count"), QStringLiteral("Serve N requests, then stop (default: until SIGINT or SIGTERM)."),
         QStringLiteral("N")},
        {QStringLiteral("interval"), QStringLiteral("Look for requests every MS milliseconds (default 100)."),
         QStringLiteral("MS")},
        {QStringLiteral("window"), QStringLiteral("Show the camera's picture and the prompts in a window (setting "
                                                  "face/screen: window, or fullscreen for a kiosk).")},
    });
    // parse() only reports an error, where process() would print and end the program itself; this
    // way the exit code stays with run(). The price is that help has to be handled by hand below.
    if (!p.parse(args))
        return fail(err, p.errorText(), 2);
    if (p.isSet(QStringLiteral("help"))) {
        out << p.helpText();
        return 0;
    }
    if (!p.positionalArguments().isEmpty())
        return fail(err, QStringLiteral("unexpected argument %1").arg(p.positionalArguments().first()), 2);

    // Read only after the command line has been parsed, so that --help and a mistyped option are
    // answered even when the settings are faulty.
    CFaceTermSettings settings = CFaceTermSettings::load();
    if (!settings.error.isEmpty())
        return fail(err, settings.error);
    // Only raises None to Window: with fullscreen in the settings, --window leaves the kiosk as it
    // is.
    if (p.isSet(QStringLiteral("window")) && settings.screen == CFaceTermSettings::Screen::None)
        settings.screen = CFaceTermSettings::Screen::Window;
    const bool screen = settings.screen != CFaceTermSettings::Screen::None;
    // With a screen the user is asked to blink; without one, the choice is
    // the station's own.
    if (screen && settings.liveness == CFaceTermSettings::Liveness::Unset)
        settings.liveness = CFaceTermSettings::Liveness::Blink;
    // Only a terminal without a screen can still be Unset here, since a screen has just chosen
    // Blink.
    if (settings.liveness == CFaceTermSettings::Liveness::Unset)
        return fail(err, QStringLiteral("setting face/liveness is not set: choose blink (the user blinks at the camera) "
                                        "or off (a photo of an enrolled user held up to the camera logs that user "
                                        "in)"));
    // Each option given adds 1, so --camera with --video makes 2 and is refused, while 0 leaves
    // the camera of the settings.
    const int sources = int(p.isSet(QStringLiteral("camera"))) + int(p.isSet(QStringLiteral("video")))
        + int(p.isSet(QStringLiteral("images")));
    if (sources > 1)
        return fail(err, QStringLiteral("give one of --camera, --video and --images"), 2);
    // 0 means no limit and stays so unless --count or --once is given.
    int count = 0;
    int interval = 100;
    // The numbers are written straight into settings, with the same upper limits that load()
    // applies to width, height and fps. The lower limit differs: the settings may hold 0 to leave
    // the choice to the driver, the command line may not.
    if (!positive(p, QStringLiteral("width"), 8192, settings.width)
        || !positive(p, QStringLiteral("height"), 8192, settings.height)
        || !positive(p, QStringLiteral("fps"), 240, settings.fps)
        || !positive(p, QStringLiteral("count"), 1 << 30, count)
        || !positive(p, QStringLiteral("interval"), 60000, interval))
        return fail(err, QStringLiteral("--width, --height, --fps, --count and --interval take a positive number"),
                    2);
    // Has to come before --once sets count, which would silently replace the number given with
    // --count.
    if (p.isSet(QStringLiteral("once")) && p.isSet(QStringLiteral("count")))
        return fail(err, QStringLiteral("--once and --count exclude each other"), 2);
    if (p.isSet(QStringLiteral("once")))
        count = 1;
    if (p.isSet(QStringLiteral("keep-open")))
        settings.keepOpen = true;
    if (p.isSet(QStringLiteral("device")))
        settings.deviceTag = p.value(QStringLiteral("device"));

    // At most one source option is set by now, so the order of the tests below does not matter.
    // The kind decides how the source reads name: as a device or index, a file, or a pattern.
    CFrameSource::Kind kind = CFrameSource::Kind::Camera;
    QString name = p.isSet(QStringLiteral("camera")) ? p.value(QStringLiteral("camera")) : settings.camera;
    if (p.isSet(QStringLiteral("video"))) {
        kind = CFrameSource::Kind::Video;
        name = p.value(QStringLiteral("video"));
    } else if (p.isSet(QStringLiteral("images"))) {
        kind = CFrameSource::Kind::Images;
        name = p.value(QStringLiteral("images"));
    }
    // OpenCV's own warnings (a camera that is not there) would say what
    // the answer's text says already.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    // A camera that stops is noticed within the stall time, not after
    // OpenCV's default of ten seconds a read.
    if (!qEnvironmentVariableIsSet("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT"))
        qputenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", QByteArray::number(qMax(1, settings.stallMs / 1000)));
    // Only stores its arguments; no device is touched until open() is called, so a camera that is
    // missing now does not keep the program from starting.
    CFrameSource source(kind, name, settings.width, settings.height, settings.fps);

    std::string engineError;
    const std::unique_ptr<tqm_face::CFaceEngine> engine =
        tqm_face::CFaceEngine::create(tqm_face::CFaceSettings::load(), engineError);
    if (!engine)
        return fail(err, QString::fromStdString(engineError));
    // Warnings do not stop the start, unlike an engine that could not be created.
    for (const std::string &warning : engine->settings().warnings)
        err << "faceterm: warning: " << QString::fromStdString(warning) << '\n';
    if (settings.liveness == CFaceTermSettings::Liveness::Off)
        err << "faceterm: warning: face/liveness is off: a photo of an enrolled user held up to the camera logs that "
               "user in\n";
    // The stream buffers, and run() below may not return for a long time; without the flush the
    // warnings could stay unseen until then.
    err.flush();
    CSnapshots snapshots(settings.snapshotsDir, settings.snapshots);

    // Never empty for want of the option, as the parser supplies the base profile's name as
    // default.
    const QString profile = p.value(QStringLiteral("profile"));
    if (!tqm_service::CPermProfile::exists(profile))
        return fail(err, QStringLiteral("no service profile '%1' in the settings").arg(profile), 2);
    // Through the permission daemon the terminal serves the daemon's own
    // station, as the account it runs as, and the daemon matches the faces:
    // the store is not opened here.
    const bool throughDaemon =
        tqm_service::CPermTransport::load(profile).kind == tqm_service::CPermTransport::Kind::Daemon;
    // Refused rather than ignored, so that nobody believes another station is being served.
    if (throughDaemon && p.isSet(QStringLiteral("station")))
        return fail(err, QStringLiteral("--station is the permission daemon's to choose"), 2);
    const QString station = p.isSet(QStringLiteral("station")) ? p.value(QStringLiteral("station"))
                                                               : tqm_service::CPermProfile::load(profile).station;
    // The store is declared first because queue and identifier may hold references to it: locals
    // are destroyed in reverse order, so it goes last of the three. With the daemon it stays null.
    std::unique_ptr<tqm_service::CPermStore> store;
    std::unique_ptr<CIdentifyQueue> queue;
    std::unique_ptr<CFaceIdentifier> identifier;
    if (throughDaemon) {
        queue.reset(new CDaemonIdentifyQueue(profile));
        identifier.reset(new CDaemonFaceIdentifier(profile, QString::fromStdString(engine->modelTag())));
    } else {
        // A store that is not there yet is waited for by the terminal.
        store.reset(new tqm_service::CPermStore(profile, QStringLiteral("faceterm")));
        queue.reset(new CStoreIdentifyQueue(*store, station, QStringLiteral("cam")));
        // The matching limits come from the engine's settings here, since the comparison is made
        // in this process. The daemon's identifier above is given the model tag only.
        identifier.reset(new CStoreFaceIdentifier(*store, station, QString::fromStdString(engine->modelTag()),
                                                  engine->settings().threshold, engine->settings().margin));
    }
    // Declared after everything it refers to, so that it is destroyed before source, engine,
    // snapshots and identifier. Its worker thread uses them and must not outlive them.
    CFaceRecogniser recogniser(*identifier, settings, source, *engine,
                               settings.liveness == CFaceTermSettings::Liveness::Blink, snapshots, err);
    std::unique_ptr<CFaceWindow> window;
    // The prompts in the station's language: faceterm_<lang>.qm of the
    // product's translations, else as written.
    QTranslator translator;
    // installTranslator() keeps a pointer and takes no ownership, hence the translator lives in
    // the function's scope and not inside this block. A failed load is no error: the prompts then
    // appear as they stand in the source.
    if (screen
        && translator.load(QLocale::system(), QStringLiteral("faceterm"), QStringLiteral("_"),
                           QCoreApplication::applicationDirPath() + QStringLiteral("/" FACETERM_TRANSLATIONS_DIR)))
        QCoreApplication::installTranslator(&translator);
    if (screen) {
        window.reset(new CFaceWindow);
        // Goes with the connection below: prompting makes the recogniser emit its views and ask
        // for the blink, which helps only if a window shows them.
        recogniser.setPrompting(true);
        QObject::connect(&recogniser, &CFaceRecogniser::viewChanged, window.get(), &CFaceWindow::showView);
        if (settings.screen == CFaceTermSettings::Screen::FullScreen)
            window->showFullScreen();
        else
            window->show();
    }
    CIdentifyTerminal terminal(*queue, station, recogniser, QStringLiteral("faceterm"), out, err);
    terminal.setCount(count);
    terminal.setIntervalMs(interval);
    // Blocks while requests are served, and its result becomes the program's exit code. The
    // objects above must stay alive until it returns.
    return terminal.run();
}
