#ifndef TQM_SERVICE_SFACEIDENTITY_H
#define TQM_SERVICE_SFACEIDENTITY_H

#include <QString>
#include <QtGlobal>

namespace tqm_service {

// Whose face one descriptor is, as the permission daemon tells a face
// terminal: the user accepted, or that nobody or more than one user is near
// enough. Nothing of another user, and never a template.
struct SFaceIdentity
{
    enum Verdict : qint32 { Accepted = 0, NoMatch = 1, Ambiguous = 2 };

    qint32 verdict = NoMatch;
    // With Accepted only.
    qint64 userId = 0;
    QString loginName;
    QString displayName;
    double distance = 0.0;
};

} // namespace tqm_service

#endif
