#include "CLibpq.h"

#include "CStatementWatchdog.h"

#include <QLibrary>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <memory>

namespace tqm_service {

namespace {

struct SFunctions
{
    int (*socket)(const void *connection) = nullptr;
    void *(*getCancel)(void *connection) = nullptr;
    int (*cancel)(void *cancel, char *error, int errorSize) = nullptr;
    void (*freeCancel)(void *cancel) = nullptr;
};

const SFunctions &functions()
{
    static const SFunctions found = [] {
#if defined(Q_OS_WIN)
        QLibrary library(QStringLiteral("libpq"));
#else
        QLibrary library(QStringLiteral("pq"), 5);
#endif
        SFunctions f;
        f.socket = reinterpret_cast<decltype(f.socket)>(library.resolve("PQsocket"));
        f.getCancel = reinterpret_cast<decltype(f.getCancel)>(library.resolve("PQgetCancel"));
        f.cancel = reinterpret_cast<decltype(f.cancel)>(library.resolve("PQcancel"));
        f.freeCancel = reinterpret_cast<decltype(f.freeCancel)>(library.resolve("PQfreeCancel"));
        return f;
    }();
    return found;
}

} // namespace

quint64 CLibpq::armWatchdog(const QSqlDatabase &db, int ms)
{
    if (!db.isValid() || !db.driver())
        return 0;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return 0;
    void *const connection = *static_cast<void *const *>(handle.data());
    const SFunctions &pq = functions();
    const int socket = connection && pq.socket ? pq.socket(connection) : -1;
    if (socket < 0)
        return 0;
    // A server resumed after a hang would still run what it had received:
    // the cut also asks it to cancel the statement, which ends its
    // transaction. The request waits for as long as the server hangs, on a
    // thread of the watchdog's.
    CStatementWatchdog::Cut cancel;
    if (pq.getCancel && pq.cancel && pq.freeCancel) {
        const std::shared_ptr<void> request(pq.getCancel(connection), pq.freeCancel);
        if (request) {
            const auto send = pq.cancel;
            cancel = [request, send] {
                char error[256];
                send(request.get(), error, int(sizeof error));
            };
        }
    }
    return CStatementWatchdog::instance().arm(qintptr(socket), ms, cancel);
}

} // namespace tqm_service
