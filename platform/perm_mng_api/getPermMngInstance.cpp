#include "perm_mng_api/CPermMngApi.h"

#include "CServiceLibrary.h"
#include "CServiceMissing.h"
#include "ipc/CPermDaemonClient.h"
#include "ipc/CPermTransport.h"
#include "pub_logger_api/LoggerApi.h"

#include <log4cplus/loggingmacros.h>

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <map>
#include <mutex>

namespace tqm_service {

namespace {

struct SEntry
{
    boost::shared_ptr<CPermMngApi> service;
    // Closes the calling thread's store or daemon connection.
    std::function<void()> close;
};

struct SRegistry
{
    std::mutex mutex;
    std::map<std::string, SEntry> services;
};

void closeAllStores();

// The embedded service of profile from the service library, or, when that
// cannot be loaded, an object that answers -1 and a log line saying why.
SEntry embedded(const QString &profile)
{
    SEntry entry;
    QString why;
    if (const FCreateEmbeddedService create = CServiceLibrary::entryPoint(&why)) {
        SEmbeddedService made;
        create(profile.toUtf8().constData(), &made);
        entry.service = made.service;
        entry.close = made.close;
        return entry;
    }
    const std::string text = why.toStdString();
    bool ok = false;
    log4cplus::Logger logger = tqm_public::getLogger(ok);
    if (ok)
        LOG4CPLUS_ERROR(logger, "the permission service of profile " + profile.toStdString()
                                    + " cannot run in this process (transport=embedded): " + text
                                    + "; every call answers -1");
    entry.service.reset(new CServiceMissing(text));
    entry.close = [] {};
    return entry;
}

SRegistry &registry()
{
    // Never destroyed: services live as long as the process. Their
    // connections are closed while Qt is still up, when the application
    // object goes, instead of during static destruction after Qt SQL's own
    // registries are gone.
    static SRegistry *const instance = [] {
        qAddPostRoutine(closeAllStores);
        return new SRegistry;
    }();
    return *instance;
}

void closeAllStores()
{
    SRegistry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto &entry : r.services)
        entry.second.close();
}

} // namespace

// name picks the service profile (see CPermProfile); create false only looks
// up an object made before. The profile's transport decides whether the
// object is the service itself or a client of the permission daemon.
boost::shared_ptr<CPermMngApi> getPermMngInstance(const std::string &name, bool create)
{
    SRegistry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.services.find(name);
    if (found != r.services.end())
        return found->second.service;
    const QString profile = QString::fromUtf8(name.data(), int(name.size()));
    if (!create || name.find('\0') != std::string::npos || !CPermTransport::profileExists(profile))
        return boost::shared_ptr<CPermMngApi>();
    // The transport is chosen once, when the object is made.
    SEntry entry;
    if (CPermTransport::load(profile).kind == CPermTransport::Kind::Daemon) {
        boost::shared_ptr<CPermDaemonClient> client(new CPermDaemonClient(profile));
        entry.service = client;
        entry.close = [client] { client->closeConnections(); };
    } else {
        entry = embedded(profile);
    }
    r.services.emplace(name, entry);
    return entry.service;
}

} // namespace tqm_service
