#include "CLibpq.h"

#include "CStatementWatchdog.h"

#include <QLibrary>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <atomic>
#include <memory>

namespace tqm_service {

namespace {

struct SFunctions
{
    int (*socket)(const void *connection) = nullptr;
    void *(*getCancel)(void *connection) = nullptr;
    int (*cancel)(void *cancel, char *error, int errorSize) = nullptr;
    void (*freeCancel)(void *cancel) = nullptr;
    using Receiver = void (*)(void *arg, const void *result);
    Receiver (*setNoticeReceiver)(void *connection, Receiver receiver, void *arg) = nullptr;
    char *(*resultErrorField)(const void *result, int field) = nullptr;
};

// libpq's PG_DIAG_ fields of a notice.
constexpr int kSeverityNonLocalized = 'V';
constexpr int kSqlState = 'C';
constexpr int kMessage = 'M';
constexpr int kDetail = 'D';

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
        f.setNoticeReceiver =
            reinterpret_cast<decltype(f.setNoticeReceiver)>(library.resolve("PQsetNoticeReceiver"));
        f.resultErrorField = reinterpret_cast<decltype(f.resultErrorField)>(library.resolve("PQresultErrorField"));
        return f;
    }();
    return found;
}

// The libpq connection of db; nullptr when db is no PostgreSQL connection.
void *connectionOf(const QSqlDatabase &db)
{
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return nullptr;
    return *static_cast<void *const *>(handle.data());
}

QString field(const void *result, int code)
{
    const char *value = functions().resultErrorField(result, code);
    return value ? QString::fromUtf8(value) : QString();
}

// libpq's own receiver, which hands every notice to the printing on
// standard error as before; it takes no argument of its own.
std::atomic<SFunctions::Receiver> s_libpqReceiver{nullptr};

void countWarning(void *arg, const void *result)
{
    if (const SFunctions::Receiver forward = s_libpqReceiver)
        forward(nullptr, result);
    if (field(result, kSeverityNonLocalized) != QLatin1String("WARNING")
        || field(result, kSqlState) != QLatin1String("01000"))
        return;
    auto *warnings = static_cast<SServerWarnings *>(arg);
    ++warnings->count;
    warnings->last = field(result, kMessage);
    const QString detail = field(result, kDetail);
    if (!detail.isEmpty())
        warnings->last += QStringLiteral(" (%1)").arg(detail);
}

} // namespace

bool CLibpq::watchWarnings(const QSqlDatabase &db, SServerWarnings *warnings)
{
    void *const connection = connectionOf(db);
    const SFunctions &pq = functions();
    if (!connection || !pq.setNoticeReceiver || !pq.resultErrorField)
        return false;
    const SFunctions::Receiver previous = pq.setNoticeReceiver(connection, countWarning, warnings);
    if (previous != countWarning)
        s_libpqReceiver = previous;
    return true;
}

quint64 CLibpq::armWatchdog(const QSqlDatabase &db, int ms)
{
    void *const connection = connectionOf(db);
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
