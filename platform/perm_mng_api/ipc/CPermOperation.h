#ifndef TQM_SERVICE_CPERMOPERATION_H
#define TQM_SERVICE_CPERMOPERATION_H

#include <QtGlobal>

#include <cstddef>

namespace tqm_service {

// The operations a client asks the permission daemon for, as numbered on
// the wire. A number is never reused for another meaning; a new operation
// takes a new number. Each call's values, and its answer's, are listed with
// CPermCallHandler, which decodes them.
namespace CPermOperation {
enum : quint16 {
    Init = 1,
    UserLogin = 2,
    StartIdentify = 3,
    IdentifyResult = 4,
    CancelIdentify = 5,
    CheckPassword = 6,
    UserGroups = 7,
    // A face terminal's side of the station's identification requests.
    ClaimRequest = 16,
    RequestState = 17,
    AnswerRequest = 18,
    ReleaseRequest = 19,
    // The faces of the frames a terminal looks at for the request it holds,
    // matched by the daemon against the station's templates.
    MatchFaces = 20,
    // An administrator's permctl verb.
    AdminVerb = 32,
    // permctl face add: faces an administrator's permctl described from
    // their own photos or camera, enrolled by the daemon.
    EnrolFaces = 40,
    // permctl face test: descriptors of an administrator's photo or frame,
    // matched by the daemon against everyone enrolled; names and distances
    // come back, no template.
    TestFaces = 41,
    // permctl face add --keep-photo: as EnrolFaces, each face with the photo
    // it was described from, kept by the daemon beside its template.
    EnrolPhotos = 42,
    // What the daemon sends a station's connection unasked (call number 0),
    // read by the client at its next call.
    // IdentifyState: the identification's poll as the daemon ran it, the
    // values of an IdentifyResult answer, whenever that changed.
    IdentifyState = 64,
    // Alive: no values; sent while an identification is watched and nothing
    // else went out for a while, so that a client knows the daemon runs.
    Alive = 65,
};

constexpr bool isPush(quint16 operation)
{
    return operation == IdentifyState || operation == Alive;
}

// The most of each text the service ever reads: a longer name names no
// user, a longer password never matches, a note is cut to this. A client
// sends one byte more than these at most, so the outcome is the same and
// no call need be larger than the daemon's limit on a call.
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxPasswordBytes = 4096;
constexpr std::size_t kMaxNoteBytes = 1024;
// The most descriptors one MatchFaces call carries (CFaceProbeBytes each),
// and the longest model tag.
constexpr int kMaxFaceProbes = 8;
constexpr std::size_t kMaxModelBytes = 256;
// The most faces one EnrolFaces call enrols.
constexpr int kMaxEnrolFaces = 64;
} // namespace CPermOperation

} // namespace tqm_service

#endif
