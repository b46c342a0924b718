#ifndef CIDENTIFYANSWERER_H
#define CIDENTIFYANSWERER_H

#include "CIdentifyRequests.h"

#include <QObject>

// Decides the answer to the identification requests that a CIdentifyTerminal
// claims: a simulator's set answers, or a camera's recognition. The terminal
// owns the request in the store; the answerer only works out what to say.
class CIdentifyAnswerer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~CIdentifyAnswerer() override;

    // A request was claimed: work its answer out and emit answered() once,
    // on the terminal's thread, unless abort() comes first. expiresAt is when
    // the station gives up on it (seconds since the epoch).
    virtual void begin(qint64 request, qint64 expiresAt) = 0;
    // The request ended without this answer (cancelled, timed out, or the
    // terminal stops): stop working on it at once; no answered() follows.
    virtual void abort() = 0;
    // True when there is no answer left to give: the terminal stops after
    // the request it serves.
    virtual bool exhausted() const;

signals:
    void answered(const tqm_service::SIdentifyAnswer &answer);
};

#endif
