/*
 * Keeps the recognition in memory and the store calls around it: prepare() loads the faces with
 * the present time, and identify() and loginName() then work on what it loaded. displayName() asks
 * the store anew at each call.
 */
#include "CStoreFaceIdentifier.h"

#include "CPermStore.h"

#include <QDateTime>

CStoreFaceIdentifier::CStoreFaceIdentifier(tqm_service::CPermStore &store, const QString &station,
                                           const QString &model, double threshold, double margin)
    : m_store(store)
    , m_station(station)
    , m_model(model)
    , m_faces(threshold, margin)
{
}

bool CStoreFaceIdentifier::prepare(qint64)
{
    return m_faces.load(m_store, m_station, m_model, QDateTime::currentSecsSinceEpoch());
}

bool CStoreFaceIdentifier::identify(const tqm_face::CFaceDescriptor &probe, tqm_face::SFaceMatch &match)
{
    match = m_faces.match(probe);
    return true;
}

QString CStoreFaceIdentifier::loginName(qint64 userId) const
{
    return m_faces.loginName(userId);
}

QString CStoreFaceIdentifier::displayName(const QString &login)
{
    bool found = false;
    tqm_service::SPermUser user;
    // A failed read and an unknown login both give an empty name.
    return m_store.userByLogin(login, found, user) && found ? user.displayName : QString();
}
