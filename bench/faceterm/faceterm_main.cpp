// Figure 8, the camera face terminal: from the first frame that shows the
// enrolled face to the answer stored (median and p99), frames per second of
// the pipeline at 640 x 480 (with and without the blink check), and from
// that frame to BIdentifyResult in a running panel, whose 500 ms poll adds
// its share. faceterm's classes run in this process on a clip made from one
// of dlib's example photos; the user is enrolled from others of the same
// person. Run with OPENBLAS_NUM_THREADS=2 (./build.sh bench does).
//
//   bench_faceterm --out FILE [--cycles N]
#include "CBenchHome.h"
#include "CBenchOptions.h"
#include "CBenchPlatform.h"
#include "CFaceClip.h"
#include "CFacetermCycles.h"
#include "CFigureFile.h"
#include "CFrameSource.h"
#include "CIdentifyRequests.h"
#include "CIdentifyTerminal.h"
#include "CPanelHost.h"
#include "CPermStore.h"
#include "CSampleStats.h"
#include "CSnapshots.h"
#include "CStoreFixture.h"

#include "face_engine/CFaceEngine.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTextStream>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <memory>

namespace {

// These lead the enrolled person's clip, so the pipeline is already running on empty pictures when
// the face appears and the latency starts at that first face frame.
const int kDarkFrames = 5;
const int kFpsFrames = 60;
const int kFpsRuns = 5;
// The panel's poll interval.
const int kPollMs = 500;

// BI_FACE_EXAMPLES wins when it is set and not empty; otherwise the folder is found relative to
// the binary, so the working directory does not matter.
QString examplesFolder()
{
    const QString fromEnv = qEnvironmentVariable("BI_FACE_EXAMPLES");
    return fromEnv.isEmpty() ? QDir(QCoreApplication::applicationDirPath())
                                   .absoluteFilePath(QStringLiteral("../test-data/dlib-examples"))
                             : fromEnv;
}

// Sorting by name keeps the choice of photos the same from run to run, since main() picks them by
// position. A missing folder gives an empty list, which main() checks for.
QStringList photosOf(const QString &person)
{
    const QDir dir(examplesFolder() + QStringLiteral("/johns/") + person);
    QStringList files;
    for (const QString &name : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

SBenchFigure figure(const QString &name, double value, const QString &unit, double limit, const QString &note)
{
    SBenchFigure f;
    f.name = QStringLiteral("8 faceterm, %1").arg(name);
    f.value = value;
    f.unit = unit;
    f.limit = limit;
    f.note = note;
    return f;
}

// Frames per second over a clip of a face nobody enrolled: every frame
// goes through the whole pipeline and none ends the attempt.
double pipelineFps(tqm_service::CPermStore &store, const QString &station, tqm_face::CFaceEngine &engine,
                   bool blink, const QString &clip)
{
    CFaceTermSettings settings;
    // Long enough that the clip and not the clock bounds a run: 60 frames fit into 60 s at any
    // pace above one frame per second.
    settings.attemptMs = 60000;
    CFrameSource source(CFrameSource::Kind::Images, clip);
    CSnapshots none(QString(), 0);
    QTextStream err(stderr);
    CFaceRecogniser recogniser(store, station, settings, source, engine, blink, none, err);
    std::vector<double> fps;
    // Connected once: a lambda per run would outlive the run's flag.
    bool ended = false;
    QObject::connect(&recogniser, &CIdentifyAnswerer::answered, [&] { ended = true; });
    for (int i = 0; i < kFpsRuns; ++i) {
        // Must be cleared before begin(): left true from the run before, it would skip the wait
        // below and lastReport() would be read too early.
        ended = false;
        recogniser.begin(1, QDateTime::currentSecsSinceEpoch() + 600);
        // Sleeps between events instead of spinning, so the wait takes no processor time from the
        // pipeline being measured. It relies on each attempt ending in answered().
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const CFaceRecogniser::SReport r = recogniser.lastReport();
        // A duration in double counts fractional seconds, so nothing is truncated: 60 frames in
        // 2.5 s give 24 frames/s.
        fps.push_back(r.counts.frames / std::chrono::duration<double>(r.decided - r.started).count());
    }
    // The median keeps one slow run, such as a first one that still warms caches, from shifting
    // the figure.
    return CSampleStats(fps).median();
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before QApplication, whose constructor loads the platform plugin.
    CBenchPlatform::chooseOffscreen();
    QApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("faceterm.json"), {QStringLiteral("--cycles")});
    const int cycles = options.number(QStringLiteral("--cycles"), 40);
    QTextStream err(stderr);
    // The end of each image sequence is no news.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    CFigureFile figures;
    // Leaves a figure file even on failure: what was measured so far is kept, the error is
    // recorded as a skipped figure, and the returned 1 serves as the exit status.
    const auto failed = [&](const QString &error) {
        err << "bench_faceterm: " << error << '\n';
        figures.addSkipped(QStringLiteral("8 faceterm"), error);
        figures.save(options.outPath());
        return 1;
    };

    const QStringList person = photosOf(QStringLiteral("John_Salley"));
    const QStringList stranger = photosOf(QStringLiteral("John_Savage"));
    // Five photos are needed of the enrolled person: the first becomes the clip and the next four
    // are enrolled.
    if (person.size() < 5 || stranger.isEmpty())
        return failed(QStringLiteral("dlib's example photos are not in %1").arg(examplesFolder()));
    const QString models =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../data/face-models"));

    CStoreFixture fixture;
    QString error;
    if (!fixture.create(QString(), &error))
        return failed(error);
    // The temporary QSettings writes its file when it is destroyed at the end of this statement,
    // so the setting is on disk before permctl starts as a separate process.
    QSettings(fixture.home() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("face/models_dir"), models);
    QStringList enrol{QStringLiteral("face"), QStringLiteral("add"), fixture.userName()};
    // mid(1, 4) leaves out photo 0, the one in the clip, so the terminal has to match a picture it
    // was not enrolled from.
    for (const QString &photo : person.mid(1, 4))
        enrol << QStringLiteral("--image") << photo;
    // A program that cannot start or crashes gives a negative code, so comparing with 0 catches
    // those cases as well as an ordinary failure.
    if (QProcess::execute(CBenchHome::program(QStringLiteral("permctl")), enrol) != 0)
        return failed(QStringLiteral("permctl face add failed"));

    tqm_face::CFaceSettings faceSettings;
    faceSettings.modelsDir = models.toStdString();
    std::string engineError;
    // One engine serves all the recognisers below, which keeps its creation out of every timed
    // cycle.
    const std::unique_ptr<tqm_face::CFaceEngine> engine = tqm_face::CFaceEngine::create(faceSettings, engineError);
    if (!engine)
        return failed(QString::fromStdString(engineError));

    CFaceClip clip;
    clip.addDark(kDarkFrames);
    clip.addFace(cv::imread(person.first().toStdString()), 40);
    CFaceClip strangerClip;
    strangerClip.addFace(cv::imread(stranger.first().toStdString()), kFpsFrames);
    QString pattern;
    QString strangerPattern;
    if (!clip.writeImages(fixture.home() + QStringLiteral("/clip"), pattern, error)
        || !strangerClip.writeImages(fixture.home() + QStringLiteral("/stranger"), strangerPattern, error))
        return failed(error);

    tqm_service::CPermStore store(QStringLiteral("base"), QStringLiteral("bench-terminal"));
    if (!store.open())
        return failed(store.lastError());
    const QString station = store.profile().station;
    CFaceTermSettings settings;
    CFrameSource source(CFrameSource::Kind::Images, pattern);
    CSnapshots none(QString(), 0);
    // Takes the terminals' ordinary output. The string is declared before the stream that writes
    // to it, and both before the terminals, so each outlives its user.
    QString discarded;
    QTextStream quiet(&discarded);

    // 1: to the answer stored, requests queued straight into the store.
    std::vector<double> toStored;
    {
        CFaceRecogniser recogniser(store, station, settings, source, *engine, false, none, err);
        CIdentifyTerminal terminal(store, station, recogniser, QStringLiteral("bench"), QStringLiteral("bench"),
                                   quiet, err);
        terminal.setIntervalMs(20);
        // A second store object plays the requesting side. Its name hides the outer station string
        // within this block, which is why the lambda reads the station from store.profile().
        tqm_service::CPermStore station(QStringLiteral("base"), QStringLiteral("bench-station"));
        CFacetermCycles run(terminal, recogniser, [&] {
            qint64 id = 0;
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            return station.open()
                && tqm_service::CIdentifyRequests(station).queue(store.profile().station, QStringLiteral("bench"),
                                                                 now, now + 30, id);
        });
        if (!run.run(cycles, &error))
            return failed(error);
        // Copied out because run ends with this block, as does the terminal, so the third part
        // starts with a terminal of its own.
        toStored = run.toStoredMs();
    }
    const CSampleStats stored(toStored);
    figures.add(figure(QStringLiteral("first face to answer stored, median"), stored.median(), QStringLiteral("ms"),
                       300, QStringLiteral("%1 cycles, %2 dark frames first, %3 of %4 frames, BLAS threads %5")
                                .arg(stored.count())
                                .arg(kDarkFrames)
                                .arg(settings.votes)
                                .arg(settings.window)
                                .arg(qEnvironmentVariable("OPENBLAS_NUM_THREADS", QStringLiteral("default")))));
    // With the default 40 cycles one sample is 2.5 % of the total, so p99 lies at or near the
    // slowest cycle; the maximum is noted beside it.
    figures.add(figure(QStringLiteral("first face to answer stored, p99"), stored.quantile(0.99), QStringLiteral("ms"),
                       0, QStringLiteral("max %1 ms").arg(stored.max(), 0, 'f', 1)));

    // 2: the pipeline's pace.
    figures.add(figure(QStringLiteral("pipeline at 640x480"), pipelineFps(store, station, *engine, false, strangerPattern),
                       QStringLiteral("frames/s"), 0, QStringLiteral("detector, alignment, descriptor, matcher")));
    // Same clip and engine as the figure before, so the difference between the two is the cost of
    // the blink check.
    figures.add(figure(QStringLiteral("pipeline at 640x480 with blink check"),
                       pipelineFps(store, station, *engine, true, strangerPattern), QStringLiteral("frames/s"), 0,
                       QStringLiteral("and the eyes measured within the 5-point corners")));

    // 3: to the panel's BIdentifyResult.
    CPanelHost host;
    if (!host.create(false, &error))
        return failed(error);
    std::vector<double> toSignal;
    {
        CFaceRecogniser recogniser(store, station, settings, source, *engine, false, none, err);
        CIdentifyTerminal terminal(store, station, recogniser, QStringLiteral("bench"), QStringLiteral("bench"),
                                   quiet, err);
        terminal.setIntervalMs(20);
        CFacetermCycles run(terminal, recogniser, [&] { return host.startIdentify(); });
        run.endWithSignal(kPollMs);
        // Connected by signature text, so the compiler does not check it and a mismatch shows only
        // as a run-time warning. The slot takes just the first of the signal's six arguments.
        QObject::connect(host.panel(), SIGNAL(BIdentifyResult(int, QString, QString, QString, QVariantList, QString)),
                         &run, SLOT(onResult(int)));
        if (!run.run(cycles, &error))
            return failed(error);
        toSignal = run.toSignalMs();
    }
    const CSampleStats signal(toSignal);
    // A mean, because the poll's share varies with the starting moment: evenly spread over 500 ms
    // it averages 250 ms, and 300 + 250 gives the limit of 550.
    figures.add(figure(QStringLiteral("first face to BIdentifyResult, mean"), signal.mean(), QStringLiteral("ms"), 550,
                       QStringLiteral("%1 cycles in a running panel, poll every %2 ms, each started at a random moment of "
                                      "it; median %3, p99 %4 ms")
                           .arg(signal.count())
                           .arg(kPollMs)
                           .arg(signal.median(), 0, 'f', 1)
                           .arg(signal.quantile(0.99), 0, 'f', 1)));
    // The exit status tells only whether the file was saved; a figure beyond its limit does not
    // change it here.
    return figures.save(options.outPath()) ? 0 : 1;
}
