#ifndef TQM_SERVICE_CIDENTIFICATION_H
#define TQM_SERVICE_CIDENTIFICATION_H

#include "perm_mng_service_export.h"

#include <QString>

#include <mutex>
#include <string>

namespace tqm_service {

class CPermStore;

// How a poll of an identification came out, as the service hands it on.
struct SIdentifyOutcome
{
    int code = 2;
    qint64 userId = 0; // the identified account
    std::string userName;
    std::string oneTimePassword;
    std::string deviceTag;
    std::string image;
    std::string errorText;
    // A final outcome of a request (0, 1 or 3), to go to the audit trail.
    bool final = false;
};

// The face identification of one service object: at most one request of
// its station at a time, queued in the store for the station's terminals.
// Each call is a few short statements, fit for the host's GUI thread. A
// store that is not available gives -1 and leaves the state as it was, so
// the next poll goes on where this one stopped; a start that could not be
// queued is queued by the next poll.
class PERM_MNG_SERVICE_EXPORT CIdentification
{
public:
    static const char *const kTimedOut;
    static const char *const kNoMatch;
    static const char *const kFault;
    static const char *const kUsePassword;
    static const char *const kNotRunning;
    static const char *const kEndedElsewhere;
    static const char *const kUserUnknown;

    explicit CIdentification(const QString &requester);

    // 0 queued; 3 refused (too many unmatched identifications: the next poll
    // answers 3 and asks for the password); -1 store not available.
    int start(CPermStore *store);
    int result(CPermStore *store, SIdentifyOutcome &outcome);
    // wasRunning: a request of this object was ended.
    int cancel(CPermStore *store, bool &wasRunning);
    // The request that runs, or 0.
    qint64 running();
    // Takes over request, which a requester whose name holds mark queued
    // (the same client, before the daemon restarted), when this object runs
    // none; false when it does not qualify or the store failed.
    bool adopt(CPermStore &store, qint64 request, const QString &mark);

private:
    enum class State { Idle, Starting, Running, Refused };

    int queue(CPermStore &store);
    int poll(CPermStore &store, SIdentifyOutcome &outcome);
    int deliver(CPermStore &store, SIdentifyOutcome &outcome);
    int finish(SIdentifyOutcome &outcome, int code, const char *text);

    const QString m_requester;
    std::mutex m_mutex;
    State m_state = State::Idle;
    qint64 m_request = 0;
};

} // namespace tqm_service

#endif
