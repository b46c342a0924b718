#ifndef CDAEMONFACEIDENTIFIER_H
#define CDAEMONFACEIDENTIFIER_H

#include "CFaceIdentifier.h"
#include "CPermTerminalClient.h"

#include <QHash>

// A terminal that reaches the store only through the permission daemon:
// each frame's descriptor goes to the daemon for the request this process
// holds, and the daemon answers whom it matched; the templates stay there.
class CDaemonFaceIdentifier : public CFaceIdentifier
{
public:
    CDaemonFaceIdentifier(const QString &profile, const QString &model);

    bool prepare(qint64 request) override;
    bool identify(const tqm_face::CFaceDescriptor &probe, tqm_face::SFaceMatch &match) override;
    QString loginName(qint64 userId) const override;
    QString displayName(const QString &login) override;

private:
    struct SNames
    {
        QString login;
        QString display;
    };

    tqm_service::CPermTerminalClient m_client;
    const QString m_model;
    qint64 m_request = 0;
    // The users the daemon accepted in this attempt, by id.
    QHash<qint64, SNames> m_names;
};

#endif
