#ifndef TQM_SERVICE_CIDENTIFYREQUESTS_H
#define TQM_SERVICE_CIDENTIFYREQUESTS_H

#include "perm_mng_service_export.h"

#include <QByteArray>
#include <QString>

namespace tqm_service {

class CPermStore;

// What a face terminal answers to one request.
struct SIdentifyAnswer
{
    int code = 0;         // 0 identified, 1 no face matched, 3 could not identify
    QString userName;     // login name, with code 0
    QString deviceTag;
    QByteArray image;     // the picture the terminal took, encoded
    QString errorText;    // with codes 1 and 3
    qint64 userId = 0;    // filled when the answer is taken
};

// The face identification requests in the store: a station queues one, a
// terminal of that station claims it and answers it, the station takes the
// answer. Every step is one guarded UPDATE, so that a request moves on only
// from the state the step expects: a request is claimed once, answered once
// and taken once, and a cancelled or timed-out request takes no answer.
//
//   queued -> claimed -> done -> delivered
//   queued or claimed -> cancelled (by the station) or delivered (timed out)
class PERM_MNG_SERVICE_EXPORT CIdentifyRequests
{
public:
    static const char *const kQueued;
    static const char *const kClaimed;
    static const char *const kDone;
    static const char *const kDelivered;
    static const char *const kCancelled;
    // The texts of a terminal's answer refused here (code 3).
    static const char *const kPictureTooLarge; // %1 the picture's bytes, %2 the limit
    static const char *const kUserNotInStore;  // %1 the user the terminal named
    // Requests of a station are deleted this long after they were made.
    static constexpr qint64 kKeepSeconds = 24 * 3600;

    explicit CIdentifyRequests(CPermStore &store);

    // The station's side.
    bool queue(const QString &station, const QString &requester, qint64 now, qint64 expiresAt, qint64 &id);
    bool cancel(qint64 id, qint64 now, bool &cancelled);
    // found false: no such request (deleted).
    bool state(qint64 id, bool &found, QString &state, qint64 &expiresAt);
    // Who queued the request.
    bool requester(qint64 id, bool &found, QString &requester);
    // Ends a request that no terminal answered in time as delivered with
    // code 1; false in ended when it had moved on meanwhile. Inside the
    // caller's transaction, which goes on to count the unmatched outcome.
    bool expire(qint64 id, qint64 now, const QString &errorText, bool &ended);
    // Takes a done request's answer and marks it delivered, dropping the
    // picture from the store. Runs inside the caller's transaction, which
    // goes on to issue the one-time password; taken false when the request
    // was not done.
    bool take(qint64 id, qint64 now, SIdentifyAnswer &answer, bool &taken);
    // Records the one-time password issued for a taken request; inside the
    // caller's transaction.
    bool linkPassword(qint64 id, qint64 passwordId);

    // The terminal's side. Claims the oldest queued, unexpired request of
    // station for terminal; id 0 when there is none. On PostgreSQL, rows
    // other terminals hold are skipped (FOR UPDATE SKIP LOCKED); on SQLite,
    // BEGIN IMMEDIATE lets one claimer at a time in.
    bool claimNext(const QString &station, const QString &terminal, qint64 now, qint64 &id);
    // Hands a claimed request back to the queue, for a terminal that stops
    // before it answered.
    bool release(qint64 id, const QString &terminal);
    // Whether a request of station is claimed, unexpired, by a terminal
    // whose name holds mark (any connection of one peer process).
    bool heldBy(qint64 id, const QString &station, const QString &mark, qint64 now, bool &held);
    // Stores the terminal's answer. A picture larger than the profile's
    // identifyPictureMaxBytes, or an identified user that the store does not
    // know, is stored as code 3 with a text instead; answer tells what was
    // stored.
    // accepted false when the request was no longer claimed by terminal.
    bool answer(qint64 id, const QString &terminal, qint64 now, SIdentifyAnswer &answer, bool &accepted);

private:
    CPermStore &m_store;
};

} // namespace tqm_service

#endif
