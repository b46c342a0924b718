#include "perm_mng_api/CPermMngApi.h"

#include "CPermMngService.h"
#include "CPermProfile.h"

#include <QCoreApplication>
#include <QString>

#include <map>
#include <mutex>

namespace tqm_service {

namespace {

struct SRegistry
{
    std::mutex mutex;
    std::map<std::string, boost::shared_ptr<CPermMngService>> services;
};

void closeAllStores();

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
        entry.second->closeStores();
}

} // namespace

// name picks the service profile (see CPermProfile); create false only looks
// up an object made before.
boost::shared_ptr<CPermMngApi> getPermMngInstance(const std::string &name, bool create)
{
    SRegistry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.services.find(name);
    if (found != r.services.end())
        return found->second;
    const QString profile = QString::fromUtf8(name.data(), int(name.size()));
    if (!create || name.find('\0') != std::string::npos || !CPermProfile::exists(profile))
        return boost::shared_ptr<CPermMngApi>();
    boost::shared_ptr<CPermMngService> service(new CPermMngService(profile));
    r.services.emplace(name, service);
    return service;
}

} // namespace tqm_service
