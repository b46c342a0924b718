#ifndef CFACEIDENTIFIER_H
#define CFACEIDENTIFIER_H

#include "face_engine/CFaceDescriptor.h"
#include "face_engine/SFaceMatch.h"

#include <QString>

// Whose face a frame's descriptor is, for the requests a terminal serves:
// matched here against the station's templates read from the store
// (CStoreFaceIdentifier), or by the permission daemon, which holds them
// (CDaemonFaceIdentifier). prepare() and displayName() run on the
// terminal's thread, identify() and loginName() on the attempt's worker
// while the terminal's thread waits for nothing of it.
class CFaceIdentifier
{
public:
    virtual ~CFaceIdentifier();

    // Before an attempt at request; false when the faces cannot be reached.
    virtual bool prepare(qint64 request) = 0;
    // The verdict on probe; false when it could not be had, which ends the
    // attempt.
    virtual bool identify(const tqm_face::CFaceDescriptor &probe, tqm_face::SFaceMatch &match) = 0;
    // The login of a user identify() accepted in this attempt.
    virtual QString loginName(qint64 userId) const = 0;
    // After the attempt: the name the screen greets login with.
    virtual QString displayName(const QString &login) = 0;
};

#endif
