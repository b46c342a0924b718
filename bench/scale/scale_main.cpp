// Figure 9, identification and logins at scale: the matcher alone at 30 to
// 1,000,000 templates; the camera face terminal at 10 to 100,000 users of
// three templates each (first face frame to answer stored, the faces' load
// and refresh per request, their memory, the list of users); and the
// password check and login at 100,000 users and 1,000,000 audit rows beside
// a store of 10 users, call by call. faceterm's classes run in this process
// on a clip made from one of dlib's example photos, as in figure 8. Run with
// OPENBLAS_NUM_THREADS=2 (./build.sh bench does).
//
//   bench_scale --out FILE [--cycles N] [--users N]
#include "CBenchHome.h"
#include "CBenchOptions.h"
#include "CBenchPlatform.h"
#include "CFaceClip.h"
#include "CFacetermCycles.h"
#include "CFigureFile.h"
#include "CFrameSource.h"
#include "CIdentifyRequests.h"
#include "CIdentifyTerminal.h"
#include "CPermMngService.h"
#include "CPermStore.h"
#include "CResidentMemory.h"
#include "CSampleStats.h"
#include "CScaleSeeder.h"
#include "CSnapshots.h"
#include "CStationFaces.h"
#include "CStoreFixture.h"

#include "face_engine/CFaceEngine.h"
#include "face_engine/CFaceMatcher.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTextStream>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

const int kDarkFrames = 5;
// A pair is one turn on each store, so each store ends with 40 password checks and 40 logins.
const int kLoginPairs = 40;
const int kRefreshes = 20;

// Fractional milliseconds from the steady clock, which a change of the system's time does not
// disturb.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QString examplesFolder()
{
    // BI_FACE_EXAMPLES overrides the place; unset or empty, the folder is sought relative to the
    // program's own directory, not the working directory.
    const QString fromEnv = qEnvironmentVariable("BI_FACE_EXAMPLES");
    return fromEnv.isEmpty() ? QDir(QCoreApplication::applicationDirPath())
                                   .absoluteFilePath(QStringLiteral("../test-data/dlib-examples"))
                             : fromEnv;
}

// Sorted by name, so that each run shows and enrols the same photos. A missing folder gives an
// empty list, which main catches by its count.
QStringList photosOf(const QString &person)
{
    const QDir dir(examplesFolder() + QStringLiteral("/johns/") + person);
    QStringList files;
    for (const QString &name : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

// Builds a figure and prints it at once, so a long run shows its progress. It is not yet in the
// file: the caller sets a goal or limit on the returned copy if it has one, then adds it.
SBenchFigure figure(const QString &name, double value, double baseline, const QString &unit, const QString &note)
{
    SBenchFigure f;
    f.name = QStringLiteral("9 scale, %1").arg(name);
    f.value = value;
    f.baseline = baseline;
    f.unit = unit;
    f.note = note;
    QTextStream(stdout) << f.name << ": " << value << ' ' << unit << " (" << baseline << "), " << note << '\n';
    return f;
}

// The same spread as the seeder's descriptors: over 128 floats, the 512 bytes counted per
// descriptor below, a deviation of 0.088 gives a length near 0.088 * sqrt(128), about 1.0.
std::vector<float> randomDescriptor(std::mt19937 &random)
{
    std::normal_distribution<float> component(0.0f, 0.088f);
    std::vector<float> v(tqm_face::CFaceDescriptor::kDimensions);
    for (float &x : v)
        x = component(random);
    return v;
}

// The matcher alone: median time of one probe against templates rows.
void matcherCurve(CFigureFile &figures)
{
    // A fixed seed, so each run matches the same probes against the same rows.
    std::mt19937 random(7);
    // Median of the first size, 30 templates, and the baseline of every size; 0 means not measured
    // yet.
    double smallest = 0;
    for (const int templates : {30, 3000, 30000, 300000, 1000000}) {
        tqm_face::CFaceMatcher matcher(0.6, 0.05);
        matcher.reserve(std::size_t(templates));
        // Three rows in a row share a user: rows 0 to 2 belong to user 1, rows 3 to 5 to user 2,
        // so 30 templates make 10 users.
        for (int i = 0; i < templates; ++i)
            matcher.add(i / 3 + 1, tqm_face::CFaceDescriptor(randomDescriptor(random)));
        std::vector<double> ms;
        // Fewer probes at the large sizes, where each one takes longer.
        const int probes = templates >= 300000 ? 30 : 200;
        for (int i = 0; i < probes; ++i) {
            // Drawn before the clock starts, so the sample holds the match alone.
            const tqm_face::CFaceDescriptor probe(randomDescriptor(random));
            const Clock::time_point start = Clock::now();
            const tqm_face::SFaceMatch match = matcher.match(probe, 2);
            ms.push_back(msSince(start));
            // Two users are asked for; a ranking of any other length replaces the time with -1,
            // which no clock reading gives.
            if (match.ranking.size() != 2)
                ms.back() = -1;
        }
        const CSampleStats stats(ms);
        if (smallest == 0)
            smallest = stats.median();
        // The note sets the matcher's own memory beside the bare descriptors at 512 bytes each:
        // 300,000 templates come to 146.5 MiB.
        SBenchFigure f = figure(QStringLiteral("match per frame, %1 templates").arg(templates), stats.median(), smallest,
                                QStringLiteral("ms"),
                                QStringLiteral("%1 users, median of %2 probes, p99 %3 ms; matrix and tables %4 MiB for"
                                               " %5 MiB of descriptors")
                                    .arg(templates / 3)
                                    .arg(probes)
                                    .arg(stats.quantile(0.99), 0, 'f', 3)
                                    .arg(double(matcher.memoryBytes()) / 1048576.0, 0, 'f', 1)
                                    .arg(double(templates) * 512.0 / 1048576.0, 0, 'f', 1));
        // Only this size carries a limit: it is 100,000 users with three templates each, the
        // largest step of the terminal runs below.
        if (templates == 300000)
            f.limit = 2;
        figures.add(f);
    }
}

} // namespace

// The order of the parts matters, as they share one store that only grows: the small copy is taken
// first, the user steps then fill the store, the audit rows follow, and the logins run last
// against all of it.
int main(int argc, char *argv[])
{
    // Qt picks its platform plugin when the application object is built, so this has to come
    // first.
    CBenchPlatform::chooseOffscreen();
    QApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("scale.json"),
                                {QStringLiteral("--cycles"), QStringLiteral("--users"), QStringLiteral("--audit")});
    const int cycles = options.number(QStringLiteral("--cycles"), 15);
    const int mostUsers = options.number(QStringLiteral("--users"), 100000);
    // 0 is allowed: the growth per row, which divides by this number, is then left out.
    const int auditRows = options.number(QStringLiteral("--audit"), 1000000);
    QTextStream err(stderr);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    CFigureFile figures;
    // Ends the run from any step: reports the error, records it as skipped and saves the figures
    // gathered so far. It returns 1, so that main can return its result directly.
    const auto failed = [&](const QString &error) {
        err << "bench_scale: " << error << '\n';
        figures.addSkipped(QStringLiteral("9 scale"), error);
        figures.save(options.outPath());
        return 1;
    };

    // Needs no photos, models or store, so its figures reach the file even when a later step
    // fails.
    matcherCurve(figures);

    const QStringList person = photosOf(QStringLiteral("John_Salley"));
    // Five photos are needed: the first is shown in the clip, the next four are enrolled, so the
    // terminal never sees an image it was taught.
    if (person.size() < 5)
        return failed(QStringLiteral("dlib's example photos are not in %1").arg(examplesFolder()));
    const QString models =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../data/face-models"));
    CStoreFixture fixture;
    QString error;
    if (!fixture.create(QString(), &error))
        return failed(error);
    // The temporary QSettings writes its file when it is destroyed at the end of this statement,
    // so the value is on disk before permctl starts as a process of its own.
    QSettings(fixture.home() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("face/models_dir"), models);
    // The store of 10 users for the logins: a copy made before the seeding.
    const QString small = fixture.home() + QStringLiteral("/small.sqlite");
    // Taken before the enrolment too, so the copy's user has no face templates; the logins
    // measured on it use the password.
    if (!QFile::copy(fixture.sqliteFile(), small)
        || !fixture.addProfile(QStringLiteral("small"), {{QStringLiteral("sqlite_file"), small}}, &error))
        return failed(QStringLiteral("the small store: %1").arg(error));
    QStringList enrol{QStringLiteral("face"), QStringLiteral("add"), fixture.userName()};
    for (const QString &photo : person.mid(1, 4))
        enrol << QStringLiteral("--image") << photo;
    // Waits for permctl to end. A program that cannot start or that crashes gives a negative
    // result, so comparing with 0 covers those cases as well.
    if (QProcess::execute(CBenchHome::program(QStringLiteral("permctl")), enrol) != 0)
        return failed(QStringLiteral("permctl face add failed"));

    tqm_face::CFaceSettings faceSettings;
    faceSettings.modelsDir = models.toStdString();
    std::string engineError;
    const std::unique_ptr<tqm_face::CFaceEngine> engine = tqm_face::CFaceEngine::create(faceSettings, engineError);
    if (!engine)
        return failed(QString::fromStdString(engineError));
    // The seeded templates carry the engine's own tag, the same one the faces are loaded by
    // further down.
    const QString model = QString::fromStdString(engine->modelTag());
    CFaceClip clip;
    // The dark frames come first, so each pass over the clip has a first face frame to time from.
    clip.addDark(kDarkFrames);
    clip.addFace(cv::imread(person.first().toStdString()), 40);
    QString pattern;
    if (!clip.writeImages(fixture.home() + QStringLiteral("/clip"), pattern, error))
        return failed(error);

    // Two connections to one store: the first reads as the terminal does, the second seeds and
    // switches users, so a refresh has to notice changes made elsewhere.
    tqm_service::CPermStore store(QStringLiteral("base"), QStringLiteral("bench-terminal"));
    tqm_service::CPermStore admin(QStringLiteral("base"), QStringLiteral("bench-admin"));
    if (!store.open() || !admin.open())
        return failed(store.lastError() + admin.lastError());
    // Seeded users must be allowed at the station the faces are loaded for, so it is taken from
    // the profile.
    const QString station = store.profile().station;
    CScaleSeeder seeder(admin);
    {
        tqm_service::CPermStore smallStore(QStringLiteral("small"), QStringLiteral("bench-small"));
        // Nine users beside the one copied along make the ten.
        if (!smallStore.open() || !CScaleSeeder(smallStore).addUsers(1, 9, model, station))
            return failed(QStringLiteral("seeding the small store: %1").arg(smallStore.lastError()));
    }

    CFaceTermSettings settings;
    CFrameSource source(CFrameSource::Kind::Images, pattern);
    CSnapshots none(QString(), 0);
    // The terminal's normal output is collected here, which keeps it out of the figures printed on
    // standard output.
    QString discarded;
    QTextStream quiet(&discarded);
    // Median at the first step, the baseline of the later ones; 0 until that step has run.
    double tenUsers = 0;
    int seeded = 1; // the enrolled user
    for (const int users : {10, 1000, 10000, 100000}) {
        // Steps above --users are left out whole: 5000 ends the runs at 1000 users.
        if (users > mostUsers)
            break;
        // Adds only what the step lacks. With the enrolled user counted, the first step adds u1 to
        // u9 for 10 users, the next u10 to u999 for 1000.
        if (!seeder.addUsers(seeded, users - 1, model, station))
            return failed(seeder.error());
        seeded = users;

        // The faces' load, then the refresh before a request: nothing
        // changed, and one user disabled and enabled again.
        const std::int64_t before = CResidentMemory::bytes();
        // Started before the object is built, so its construction counts as part of the first
        // load.
        Clock::time_point start = Clock::now();
        std::unique_ptr<CStationFaces> faces(new CStationFaces(0.6, 0.05));
        if (!faces->load(store, station, model, QDateTime::currentSecsSinceEpoch()))
            return failed(store.lastError());
        const double loadMs = msSince(start);
        // Resident memory of the whole process, so this is only a rough check on the matcher's own
        // count.
        const std::int64_t grown = CResidentMemory::bytes() - before;
        std::vector<double> unchanged;
        std::vector<double> changed;
        // Each round takes two samples. The first load finds nothing new, because the round before
        // ended by loading its own change; the second follows the switch of one user. Even rounds
        // disable the user, odd ones enable it.
        for (int i = 0; i < kRefreshes; ++i) {
            start = Clock::now();
            faces->load(store, station, model, QDateTime::currentSecsSinceEpoch());
            unchanged.push_back(msSince(start));
            if (!admin.setDisabled(2, i % 2 == 0))
                return failed(admin.lastError());
            // Restarted after the write, so only the reading side is timed.
            start = Clock::now();
            faces->load(store, station, model, QDateTime::currentSecsSinceEpoch());
            changed.push_back(msSince(start));
        }
        // Both sizes are read now, as the faces are released just below.
        const std::size_t matcherBytes = faces->matcher().memoryBytes();
        const std::size_t descriptorBytes = faces->matcher().templateCount() * 512;
        // Frees these faces before the recogniser holds its own, so that two full sets are not in
        // memory together.
        faces.reset();
        // Leaves the user enabled whatever number of rounds was run, so that the cycles below see
        // every seeded user.
        if (!admin.setDisabled(2, false))
            return failed(admin.lastError());

        QVector<tqm_service::SPermUser> all;
        // A single call, so the figure made from it is one time and not a median.
        start = Clock::now();
        if (!store.users(all))
            return failed(store.lastError());
        const double usersMs = msSince(start);

        // Declared outside the block, since the samples must outlive the recogniser, the terminal
        // and the cycles that end with it.
        std::vector<double> toStored;
        {
            CFaceRecogniser recogniser(store, station, settings, source, *engine, false, none, err);
            CIdentifyTerminal terminal(store, station, recogniser, QStringLiteral("bench"), QStringLiteral("bench"),
                                       quiet, err);
            terminal.setIntervalMs(20);
            // Requests come in over a third connection, as from a station rather than from the
            // terminal itself.
            tqm_service::CPermStore queue(QStringLiteral("base"), QStringLiteral("bench-station"));
            // The callback queues one request that expires after 60 seconds, and answers false if
            // the store does not open or the request is not queued.
            CFacetermCycles run(terminal, recogniser, [&] {
                qint64 id = 0;
                const qint64 now = QDateTime::currentSecsSinceEpoch();
                return queue.open()
                    && tqm_service::CIdentifyRequests(queue).queue(station, QStringLiteral("bench"), now, now + 60, id);
            });
            // The first request loads every face; the cycles measured follow.
            if (!run.run(cycles + 1, &error))
                return failed(error);
            // Drops the first cycle with its full load: 15 cycles asked for means 16 run and 15
            // kept.
            toStored.assign(run.toStoredMs().begin() + 1, run.toStoredMs().end());
        }
        const CSampleStats stored(toStored);
        if (tenUsers == 0)
            tenUsers = stored.median();
        SBenchFigure e2e = figure(QStringLiteral("first face to answer stored, %1 users").arg(users), stored.median(),
                                  tenUsers, QStringLiteral("ms"),
                                  QStringLiteral("median of %1 cycles after the first, p99 %2 ms; %3 templates")
                                      .arg(stored.count())
                                      .arg(stored.quantile(0.99), 0, 'f', 1)
                                      .arg(users * CScaleSeeder::kTemplatesPerUser));
        // The goal belongs to the largest step alone, so a run cut short by --users has no figure
        // with it.
        e2e.goal = users == 100000 ? 1.2 : 0;
        figures.add(e2e);
        const CSampleStats same(unchanged);
        const CSampleStats one(changed);
        // The baseline is 0 because there is nothing to compare with; the times after a change and
        // of the first load go into the note.
        figures.add(figure(QStringLiteral("faces refreshed before a request, nothing changed, %1 users").arg(users),
                           same.median(), 0, QStringLiteral("ms"),
                           QStringLiteral("median of %1; after one user disabled or enabled: %2 ms; the first load of"
                                          " every face: %3 ms")
                               .arg(same.count())
                               .arg(one.median(), 0, 'f', 3)
                               .arg(loadMs, 0, 'f', 1)));
        // Here the baseline is the descriptors' bare size, so value over baseline shows what the
        // matcher's tables add.
        SBenchFigure memory = figure(QStringLiteral("faces in memory, %1 users").arg(users),
                                     double(matcherBytes) / 1048576.0, double(descriptorBytes) / 1048576.0,
                                     QStringLiteral("MiB"),
                                     QStringLiteral("matrix and side tables beside the descriptors' own size; the"
                                                    " process grew by %1 MiB while it loaded them")
                                         .arg(double(grown) / 1048576.0, 0, 'f', 1));
        memory.goal = 2;
        figures.add(memory);
        figures.add(figure(QStringLiteral("users() with stations and groups, %1 users").arg(users), usersMs, 0,
                           QStringLiteral("ms"), QStringLiteral("three statements")));
    }

    // What an audit row takes on disk: the store's growth over the rows,
    // the write-ahead log folded in before each reading.
    const auto storeBytes = [&] {
        // Rows still in the log would be missing from the main file's size. A new QFileInfo is
        // made on each call because the class caches what it has read.
        admin.run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        return QFileInfo(fixture.sqliteFile()).size();
    };
    // Read after the last user step, so the growth holds the audit rows alone.
    const qint64 beforeAudit = storeBytes();
    if (!seeder.addAudit(auditRows))
        return failed(seeder.error());
    if (auditRows > 0)
        figures.add(figure(QStringLiteral("store growth per audit row"), double(storeBytes() - beforeAudit) / auditRows, 0,
                           QStringLiteral("bytes"),
                           QStringLiteral("SQLite, over %1 login rows with their indexes; a login leaves one row, an"
                                          " identification two (identify, login-otp)")
                               .arg(auditRows)));

    // Logins beside the store of 10 users, call by call in turns.
    tqm_service::CPermMngService large(QStringLiteral("base"));
    tqm_service::CPermMngService ten(QStringLiteral("small"));
    // Both services are started before the loop, which keeps their start-up out of the first
    // samples.
    if (large.init() != 0 || ten.init() != 0)
        return failed(QStringLiteral("the service did not start"));
    const std::string login = fixture.userName().toStdString();
    std::vector<double> checkLarge, checkTen, loginLarge, loginTen;
    for (int i = 0; i < kLoginPairs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            // The store that goes first alternates: pair 0 runs large then ten, pair 1 ten then
            // large. Drift in the machine's speed and any gain from going second fall on both
            // alike.
            const bool largeFirst = (i + turn) % 2 == 0;
            tqm_service::CPermMngService &service = largeFirst ? large : ten;
            Clock::time_point start = Clock::now();
            const int checked = service.checkUserPwd(login, fixture.password());
            (largeFirst ? checkLarge : checkTen).push_back(msSince(start));
            // Restarted, so the login's time does not include the check before it.
            start = Clock::now();
            const int logged = service.userLogin(login, fixture.password(), CStoreFixture::kGroupId, 0, "bench", false);
            (largeFirst ? loginLarge : loginTen).push_back(msSince(start));
            // A refused call would do other work than the one measured, so a single one ends the
            // run. The check must answer 0, while a login may answer any number from 0 up.
            if (checked != 0 || logged < 0)
                return failed(QStringLiteral("a login answered %1, %2").arg(checked).arg(logged));
        }
    }
    const CSampleStats cl(checkLarge), ct(checkTen), ll(loginLarge), lt(loginTen);
    // Names the users really seeded, not the number asked for: --users 50000 reads 10000 here.
    SBenchFigure check = figure(QStringLiteral("checkUserPwd at %1 users and %2 audit rows").arg(seeded).arg(auditRows),
                                cl.median(), ct.median(), QStringLiteral("ms"),
                                QStringLiteral("beside 10 users; %1 calls each, interquartile range %2-%3 vs %4-%5 ms")
                                    .arg(cl.count())
                                    .arg(cl.quantile(0.25), 0, 'f', 2)
                                    .arg(cl.quantile(0.75), 0, 'f', 2)
                                    .arg(ct.quantile(0.25), 0, 'f', 2)
                                    .arg(ct.quantile(0.75), 0, 'f', 2));
    check.goal = 1.1;
    figures.add(check);
    SBenchFigure loginFigure =
        figure(QStringLiteral("userLogin at %1 users and %2 audit rows").arg(seeded).arg(auditRows), ll.median(),
               lt.median(), QStringLiteral("ms"),
               QStringLiteral("beside 10 users; %1 calls each, interquartile range %2-%3 vs %4-%5 ms")
                   .arg(ll.count())
                   .arg(ll.quantile(0.25), 0, 'f', 2)
                   .arg(ll.quantile(0.75), 0, 'f', 2)
                   .arg(lt.quantile(0.25), 0, 'f', 2)
                   .arg(lt.quantile(0.75), 0, 'f', 2));
    loginFigure.goal = 1.1;
    figures.add(loginFigure);
    // Figures that cannot be written count as a failed run, even though all of them were printed.
    return figures.save(options.outPath()) ? 0 : 1;
}
