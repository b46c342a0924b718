#ifndef CSTOREFACEIDENTIFIER_H
#define CSTOREFACEIDENTIFIER_H

#include "CFaceIdentifier.h"
#include "CStationFaces.h"

namespace tqm_service {
class CPermStore;
}

// A terminal that opens the store itself: the station's faces of model in
// memory (CStationFaces), brought up to date before each request.
class CStoreFaceIdentifier : public CFaceIdentifier
{
public:
    CStoreFaceIdentifier(tqm_service::CPermStore &store, const QString &station, const QString &model,
                         double threshold, double margin);

    bool prepare(qint64 request) override;
    bool identify(const tqm_face::CFaceDescriptor &probe, tqm_face::SFaceMatch &match) override;
    QString loginName(qint64 userId) const override;
    QString displayName(const QString &login) override;

private:
    tqm_service::CPermStore &m_store;
    const QString m_station;
    const QString m_model;
    // Brought up to date on the terminal's thread, read by the worker: the
    // worker has ended before the next update.
    CStationFaces m_faces;
};

#endif
