#ifndef TQM_SERVICE_CPERMDAEMONSERVER_H
#define TQM_SERVICE_CPERMDAEMONSERVER_H

#include "CPermCallHandler.h"
#include "CPermListener.h"
#include "CPermRoles.h"
#include "perm_mng_service_export.h"

#include <QObject>
#include <QSettings>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tqm_service {

class CPermDaemonConnection;
class CPeerIdentity;
class CPermMessage;
class CPermMngService;
struct SPermCaller;

// What one connection may ask of the daemon, so that no client can hold up
// the others: a call larger than maxCallBytes (maxTerminalCallBytes for a
// terminal peer, whose answers carry a picture, maxAdminCallBytes for an
// administrator's, whose enrolment may carry photos), more than maxPending calls
// waiting for their answers, or a call whose bytes stop arriving for
// partialCallMs closes the connection. The calls of one connection run one
// after another; those of different connections run side by side on
// workers threads, whose store work the service runs over its one store
// connection (CPermMngService::useOneStoreThread) while their passwords are
// verified in parallel.
struct PERM_MNG_SERVICE_EXPORT SPermDaemonLimits
{
    int maxCallBytes = 64 * 1024;
    int maxTerminalCallBytes = (4096 + 64) * 1024;
    int maxAdminCallBytes = (16384 + 64) * 1024;
    // max_admin_call_kib of settings' current group ([permd]), read where
    // the daemon reads it and where an administrator's permctl checks its
    // photos against it before sending them.
    static int adminCallBytes(const QSettings &settings);
    int maxPending = 4;
    int partialCallMs = 2000;
    int workers = 4;
    // A station connection's running identification is polled every watchMs
    // (and at once when a terminal answers it here), its change pushed; with
    // nothing else sent for keepaliveMs the daemon sends Alive, which must
    // stay well below a client's call deadline.
    int watchMs = 200;
    int keepaliveMs = 500;
    // The longest a terminal's accepted answer waits for that push before
    // it is acknowledged: within the terminal's call deadline, which has
    // this margin over the store's bound that its own call kept to.
    int pushFirstMs = 1000;
};

// The permission daemon's listening side: takes connections on a local
// socket, learns each peer's identity from the operating system and its
// roles from its groups, refuses a peer in no role before reading anything,
// and hands the calls of the others to the service core, each only when
// the role table allows the peer's roles to make it.
class PERM_MNG_SERVICE_EXPORT CPermDaemonServer : public QObject
{
    Q_OBJECT

public:
    CPermDaemonServer(CPermMngService &service, const CPermRoles::SGroups &roleGroups,
                      const SPermDaemonLimits &limits, QObject *parent = nullptr);
    ~CPermDaemonServer() override;

    // Listens on name (a socket path, or a pipe name on Windows). Refuses
    // when another daemon answers there; a socket left by one that ended is
    // replaced.
    bool listen(const QString &name, QString &error);
    // Runs the admin role's verbs; set before listen().
    void setAdminRunner(std::function<int(const SPermCaller &, const QStringList &, std::string &, QString &,
                                          QString &)>
                            runner);
    // Matches a face terminal's descriptors (MatchFaces); set before listen().
    void setFaceMatcher(CPermCallHandler::FaceMatcher matcher);
    // Enrols an administrator's faces (EnrolFaces, EnrolPhotos); set before listen().
    void setFaceEnroller(CPermCallHandler::FaceEnroller enroller);
    // Matches an administrator's faces against everyone enrolled
    // (TestFaces); set before listen().
    void setFaceTester(CPermCallHandler::FaceTester tester);
    // What every requester name of peer's identifications holds.
    static QString requesterMark(const CPeerIdentity &peer);
    // Waits for the calls being served, then closes every connection.
    void shutDown();

private:
    void accept();
    void run(quint64 connection, std::shared_ptr<CPermMessage> call);
    // answered: the id of a request a terminal's call just answered, whose
    // requester's connection is polled before the terminal hears back.
    void finished(quint64 connection, std::shared_ptr<CPermMessage> answer, bool refused, qint64 answered);
    void closed(quint64 connection);

    CPermMngService &m_service;
    // As the peers' groups come (CPeerIdentity::groupIds).
    const CPermRoles::SGroups m_roleGroups;
    const SPermDaemonLimits m_limits;
    std::unique_ptr<CPermCallHandler> m_handler;
    CPermListener m_server;
    QThreadPool m_workers;
    quint64 m_nextConnection = 0;
    bool m_shuttingDown = false;
    std::map<quint64, CPermDaemonConnection *> m_connections;
};

} // namespace tqm_service

#endif
