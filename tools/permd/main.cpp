// permd: the permission daemon. Opens the store of one service profile and
// serves its operations to the station's programs over a local socket.
#include "CDaemonFaces.h"
#include "CEnrolledFaces.h"
#include "CFaceTemplates.h"
#include "CPermCtl.h"
#include "CPermDaemonServer.h"
#include "CPermMngService.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPermTransport.h"
#include "CPermdSettings.h"
#include "CStopSignal.h"
#include "CStoreCleanup.h"
#include "SFaceIdentity.h"
#include "SFaceTest.h"
#ifdef Q_OS_WIN
#include "CPermdService.h"
#endif

#include "face_engine/CFaceSettings.h"
#include "pub_logger_api/LoggerApi.h"

#include <log4cplus/loggingmacros.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>
#include <QTimer>

#include <functional>

namespace {

// The daemon, from its command line to its stop; serving is called once it
// serves its socket.
int serve(int argc, char *argv[], const std::function<void()> &serving)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("permd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PERMD_VERSION));
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves the permission service of one profile."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption profileOption(QStringLiteral("profile"),
                                           QStringLiteral("The service profile to serve (default base)."),
                                           QStringLiteral("name"), QStringLiteral("base"));
    parser.addOption(profileOption);
#ifdef Q_OS_WIN
    const QCommandLineOption serviceOption(
        QStringLiteral("service"), QStringLiteral("Run as a service of the Service Control Manager (docs/windows.md)."));
    parser.addOption(serviceOption);
#endif
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        err << "permd: " << (parser.errorText().isEmpty() ? QStringLiteral("no arguments expected") : parser.errorText())
            << "\n";
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const QString profile = parser.value(profileOption);
    if (!tqm_service::CPermProfile::exists(profile)) {
        err << "permd: no profile " << profile << " in the settings\n";
        return 2;
    }

    CPermdSettings settings = CPermdSettings::load();
    const tqm_service::CPermTransport transport = tqm_service::CPermTransport::load(profile);
    // A client takes a daemon that sent nothing for its call deadline as
    // gone: Alive goes out well within the margin of that deadline.
    settings.limits.keepaliveMs = qMax(20, transport.marginMs / 2);
    settings.limits.pushFirstMs = transport.marginMs;
    tqm_service::CPermMngService service(profile);
    // However many clients it serves, the daemon holds one store connection.
    service.useOneStoreThread();
    // A store that is not there yet is not fatal: calls answer -1 until it is.
    if (service.init() != 0)
        err << "permd: the store of profile " << profile << " is not available yet (see the station log)\n";
    QString error;
    const QString socket = transport.socket;
    int code = 0;
    {
        // A face terminal's frames are matched here, against the station's
        // templates, which never leave the daemon.
        const tqm_face::CFaceSettings face = tqm_face::CFaceSettings::load();
        for (const std::string &warning : face.warnings)
            err << "permd: warning: " << QString::fromStdString(warning) << "\n";
        // Every face op reads and writes the store on the daemon's one store
        // thread; the matching itself stays on the workers.
        const auto onStore = [&service](const std::function<bool(tqm_service::CPermStore &)> &work) {
            return service.withStore([&work](tqm_service::CPermStore *store) { return store && work(*store) ? 0 : -1; })
                == 0;
        };
        const auto unavailable = [profile](QString &errors) {
            errors = QStringLiteral("permctl: the store of profile '%1' is not available\n").arg(profile);
            return 1;
        };
        CDaemonFaces faces(face.threshold, face.margin, onStore);
        tqm_service::CPermDaemonServer server(service, settings.roleGroups, settings.limits);
        // An administrator's verb runs permctl's own code, as that person.
        server.setAdminRunner([profile](const tqm_service::SPermCaller &caller, const QStringList &arguments,
                                        std::string &password, QString &printed, QString &errors) {
            CPermCtl ctl;
            return ctl.runInDaemon(profile, arguments, caller.osUser, password, printed, errors);
        });
        // face add: the faces an administrator's permctl described, enrolled
        // by permctl's own code, as that person.
        server.setFaceEnroller([&, profile](const tqm_service::SPermCaller &caller, const QStringList &arguments,
                                            const QStringList &labels,
                                            const QVector<tqm_service::SFaceTemplate> &faces, QString &printed,
                                            QString &errors) {
            int code = 0;
            if (!onStore([&](tqm_service::CPermStore &store) {
                    CPermCtl ctl;
                    code = ctl.enrolInDaemon(profile, store, arguments, caller.osUser, labels, faces, printed, errors);
                    return true;
                }))
                code = unavailable(errors);
            return code;
        });
        // face test: the faces an administrator's permctl described,
        // matched by permctl's own code against everyone enrolled, whose
        // templates are kept for the next frame (used on the store thread
        // only, as every face test runs there).
        CEnrolledFaces enrolled;
        server.setFaceTester([&, profile](const tqm_service::SPermCaller &caller, const QString &model,
                                          const QString &only, const std::vector<std::vector<float>> &probes,
                                          tqm_service::SFaceTest &test, QString &errors) {
            int code = 0;
            if (!onStore([&](tqm_service::CPermStore &store) {
                    CPermCtl ctl;
                    code = ctl.testInDaemon(profile, store, enrolled, caller.osUser, model, only, probes, test, errors);
                    return true;
                }))
                code = unavailable(errors);
            return code;
        });
        server.setFaceMatcher([&faces](const QString &station, qint64 request, const QString &model,
                                       const std::vector<std::vector<float>> &probes,
                                       std::vector<tqm_service::SFaceIdentity> &identities) {
            return faces.match(station, request, model, probes, identities);
        });
        if (!server.listen(socket, error)) {
            err << "permd: " << error << "\n";
            // A service has no standard error: the station log says it.
            bool ok = false;
            log4cplus::Logger logger = tqm_public::getLogger(ok);
            if (ok)
                LOG4CPLUS_ERROR(logger, "permission daemon: " + error.toStdString());
            return 1;
        }
        err << "permd: serving profile " << profile << " on " << socket << "\n";
        err.flush();
        serving();
        // Ctrl+C, SIGTERM, or the service's stop: the same request.
        CStopSignal::install();
        QTimer stopCheck;
        QObject::connect(&stopCheck, &QTimer::timeout, &app, [] {
            if (CStopSignal::requested())
                QCoreApplication::quit();
        });
        stopCheck.start(100);
        // The rows every station leaves behind, on the daemon's one store
        // connection: terminals through the daemon leave that to it.
        QTimer cleanup;
        QObject::connect(&cleanup, &QTimer::timeout, &app, [&service, &err] {
            QString failure;
            service.withStore([&failure](tqm_service::CPermStore *store) {
                tqm_service::CStoreCleanup::SRemoved removed;
                if (!store)
                    failure = QStringLiteral("the store is not available");
                else if (!tqm_service::CStoreCleanup(*store).run(QDateTime::currentSecsSinceEpoch(), removed))
                    failure = store->lastError();
                return 0;
            });
            if (!failure.isEmpty()) {
                err << "permd: clean-up: " << failure << "\n";
                err.flush();
            }
        });
        cleanup.start(tqm_service::CStoreCleanup::kIntervalSeconds * 1000);
        code = app.exec();
        server.shutDown();
    }
    service.closeStores();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    if (CPermdService::requested(argc, argv))
        return CPermdService::run(argc, argv, serve);
#endif
    return serve(argc, argv, [] {});
}
