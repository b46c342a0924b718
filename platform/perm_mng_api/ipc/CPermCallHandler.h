#ifndef TQM_SERVICE_CPERMCALLHANDLER_H
#define TQM_SERVICE_CPERMCALLHANDLER_H

#include "perm_mng_service_export.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tqm_service {

class CPermMessage;
class CPermMngService;
class CPermStore;
struct SFaceIdentity;
struct SFaceTest;
struct SFaceTemplate;
struct SPermCaller;

// The daemon's side of each operation: takes a call's values, runs the
// operation on the one service core and puts its results in the answer.
// Nothing is worked out here that the embedded service does not do too.
//
//   Init            ()                                  -> (code)
//   UserLogin       (name, length, password, group, expire, note, verifyOnly, encoding) -> (code)
//   CheckPassword   (name, length, password, encoding)  -> (code)
//   UserGroups      (name, encoding)                    -> (code, {id, name}...)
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
//   MatchFaces      (id, model, n, n descriptors)       -> (code, n x (verdict, user id, login, display name,
//                                                           distance in millionths))
//   AdminVerb       (n, n arguments, password)          -> (exit code, printed, errors)
//   EnrolFaces      (n, n arguments, m, m x (label, model, descriptor, quality in millionths, source))
//                                                       -> (exit code, printed, errors)
//   TestFaces       (model, user, n, n descriptors)     -> (exit code, errors, templates, users, threshold,
//                                                           margin, user id, n x (verdict, user id, k,
//                                                           k x (user id, login, distance)))
//   EnrolPhotos     as EnrolFaces, each face with a sixth value: its photo
//
// MatchFaces takes 1 to kMaxFaceProbes descriptors (CFaceProbeBytes) of
// frames of request id, which the caller's process must hold (claimed, not
// expired), and of the terminal's model; each is matched against the
// station's templates of that model in the daemon. An answer names the user
// accepted (SFaceIdentity) and nothing else: for nobody or more than one
// user near enough only the verdict, with zeros and empty names.
//
// EnrolFaces is permctl's face add (its arguments) for faces described by the
// administrator's own permctl from files or a camera the daemon never reads:
// 1 to kMaxEnrolFaces descriptors, each named by its label in messages.
// EnrolPhotos is face add --keep-photo: the photos come with the faces, as
// read by the administrator's permctl, and are checked again in the daemon.
//
// TestFaces is permctl's face test: up to kMaxFaceProbes descriptors of
// model, matched against everyone enrolled with it (SFaceTest; none: only
// what takes part); user is the login asked about, or empty. Threshold, margin and distances are in
// millionths.
//
// A name comes in the caller's local encoding, as its host typed it; encoding
// names that encoding (as QTextCodec names it), so that the daemon reads the
// name as the caller's own process would, whatever the daemon's locale.
//
// Names, passwords and notes come cut to one byte more than the service
// reads (CPermOperation); length is the name's as entered, for the audit.
// A call whose values do not fit its operation is answered -1.
class PERM_MNG_SERVICE_EXPORT CPermCallHandler
{
public:
    // Runs an administrator's verb (permd's permctl code) for caller:
    // arguments, the password it sent (to be wiped), what it printed; the
    // exit code.
    using AdminRunner = std::function<int(const SPermCaller &caller, const QStringList &arguments,
                                          std::string &password, QString &printed, QString &errors)>;

    // Matches probes (descriptors of model) against station's templates for
    // request, on the calling worker, reaching the store through the
    // service's withStore; false when the store failed.
    using FaceMatcher = std::function<bool(const QString &station, qint64 request, const QString &model,
                                           const std::vector<std::vector<float>> &probes,
                                           std::vector<SFaceIdentity> &identities)>;

    explicit CPermCallHandler(CPermMngService &service);
    // Without one, AdminVerb answers -1.
    void setAdminRunner(AdminRunner runner) { m_adminRunner = std::move(runner); }
    // Runs permctl's face add in the daemon for caller, with faces (labels
    // and templates) described by the caller's permctl; the exit code.
    using FaceEnroller = std::function<int(const SPermCaller &caller, const QStringList &arguments,
                                           const QStringList &labels, const QVector<SFaceTemplate> &faces,
                                           QString &printed, QString &errors)>;
    // Runs permctl's face test matching in the daemon for caller: probes of
    // model against everyone enrolled, only the login asked about (empty:
    // none); the exit code, with errors set when it is not 0.
    using FaceTester = std::function<int(const SPermCaller &caller, const QString &model, const QString &only,
                                         const std::vector<std::vector<float>> &probes, SFaceTest &test,
                                         QString &errors)>;
    // Without one, TestFaces answers -1.
    void setFaceTester(FaceTester tester) { m_faceTester = std::move(tester); }
    // Without one, EnrolFaces and EnrolPhotos answer -1.
    void setFaceEnroller(FaceEnroller enroller) { m_faceEnroller = std::move(enroller); }
    // Without one, MatchFaces answers -1.
    void setFaceMatcher(FaceMatcher matcher) { m_faceMatcher = std::move(matcher); }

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
    void matchFaces(const SPermCaller &caller, const CPermMessage &call, CPermMessage &answer);
    // EnrolFaces, and EnrolPhotos when withPhotos.
    void enrolFaces(const SPermCaller &caller, const CPermMessage &call, CPermMessage &answer, bool withPhotos);
    void testFaces(const SPermCaller &caller, const CPermMessage &call, CPermMessage &answer);

    CPermMngService &m_service;
    AdminRunner m_adminRunner;
    FaceMatcher m_faceMatcher;
    FaceEnroller m_faceEnroller;
    FaceTester m_faceTester;
};

} // namespace tqm_service

#endif
