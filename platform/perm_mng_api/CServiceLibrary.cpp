#include "CServiceLibrary.h"

#include "pub_utility_api/CTrustedFile.h"

#include <QFileInfo>
#include <QLibrary>

#include <mutex>

namespace tqm_service {

namespace {

struct SLoaded
{
    FCreateEmbeddedService entry = nullptr;
    QString why;
};

SLoaded load()
{
    SLoaded loaded;
    const QString file = CServiceLibrary::path();
    if (file.isEmpty()) {
        loaded.why = QStringLiteral("the folder of the permission library is not known");
        return loaded;
    }
    if (!QFileInfo(file).isSymLink() && !QFileInfo::exists(file)) {
        loaded.why = QStringLiteral("%1 does not exist (install the service library beside perm_mng_api, "
                                    "or set transport=daemon)").arg(file);
        return loaded;
    }
    const std::string problem = tqm_public::CTrustedFile::problem(file.toStdString());
    if (!problem.empty()) {
        loaded.why = QString::fromStdString(problem);
        return loaded;
    }
    // Never unloaded: the services it makes live as long as the process.
    QLibrary library(file);
    if (!library.load()) {
        loaded.why = library.errorString();
        return loaded;
    }
    loaded.entry = reinterpret_cast<FCreateEmbeddedService>(library.resolve(kCreateEmbeddedService));
    if (!loaded.entry)
        loaded.why = QStringLiteral("%1 has no %2").arg(file, QLatin1String(kCreateEmbeddedService));
    return loaded;
}

} // namespace

QString CServiceLibrary::path()
{
    const QString folder = ownFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QStringLiteral(PERM_MNG_SERVICE_FILE);
}

FCreateEmbeddedService CServiceLibrary::entryPoint(QString *why)
{
    static std::once_flag once;
    static SLoaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.entry && why)
        *why = loaded.why;
    return loaded.entry;
}

} // namespace tqm_service
