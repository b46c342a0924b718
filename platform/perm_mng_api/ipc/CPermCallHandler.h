#ifndef TQM_SERVICE_CPERMCALLHANDLER_H
#define TQM_SERVICE_CPERMCALLHANDLER_H

#include "perm_mng_api/perm_mng_api_export.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <string>
#include <utility>

namespace tqm_service {

class CPermMessage;
class CPermMngService;
struct SPermCaller;

// The daemon's side of each operation: takes a call's values, runs the
// operation on the one service core and puts its results in the answer.
// Nothing is worked out here that the embedded service does not do too.
//
//   Init            ()                                  -> (code)
//   UserLogin       (name, length, password, group, expire, note, verifyOnly) -> (code)
//   CheckPassword   (name, length, password)            -> (code)
//   UserGroups      (name)                              -> (code, {id, name}...)
//   StartIdentify   ()                                  -> (code, running request)
//   IdentifyResult  ([known request])                   -> (code, user, one-time password, device, picture, error,
//                                                           running request)
//   CancelIdentify  ([known request])                   -> (code)
//
// A known request is the one the client last heard runs: a connection whose
// identification runs none takes it over when it is this peer process's
// (CIdentification::adopt), so a daemon restart loses no identification.
//   ClaimRequest    ()                                  -> (code, id)
//   RequestState    (id)                                -> (code, found, state, expiresAt)
//   AnswerRequest   (id, code, user, device, picture, error) -> (code, accepted, stored code, stored error)
//   ReleaseRequest  (id)                                -> (code)
//   AdminVerb       (n, n arguments, password)          -> (exit code, printed, errors)
//
// Names, passwords and notes come cut to one byte more than the service
// reads (CPermOperation); length is the name's as entered, for the audit.
// A call whose values do not fit its operation is answered -1.
class PERM_MNG_API_EXPORT CPermCallHandler
{
public:
    // Runs an administrator's verb (permd's permctl code) for caller:
    // arguments, the password it sent (to be wiped), what it printed; the
    // exit code.
    using AdminRunner = std::function<int(const SPermCaller &caller, const QStringList &arguments,
                                          std::string &password, QString &printed, QString &errors)>;

    explicit CPermCallHandler(CPermMngService &service);
    // Without one, AdminVerb answers -1.
    void setAdminRunner(AdminRunner runner) { m_adminRunner = std::move(runner); }

    // roles are the caller's (CPermRoles). A call the role table does not
    // allow them is answered -1 and written to the audit trail, naming the
    // peer; refused is then true, and the connection is closed. A peer that
    // keeps trying is counted on one row as every repeated refusal is
    // (CAuditTrail::appendRefusal), so that retries cannot fill the disk.
    void handle(const SPermCaller &caller, int roles, const CPermMessage &call, CPermMessage &answer,
                bool &refused);

private:
    void refuse(const SPermCaller &caller, int roles, quint16 operation);
    void resume(const SPermCaller &caller, const CPermMessage &call);

    CPermMngService &m_service;
    AdminRunner m_adminRunner;
};

} // namespace tqm_service

#endif
