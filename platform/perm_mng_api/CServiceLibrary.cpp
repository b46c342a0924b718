/*
 * Finds the service's entry point in steps: build the path beside this library, have the file
 * checked, then pass path and checked identity to the platform's loadChecked.
 */
#include "CServiceLibrary.h"

#include <QFileInfo>

#include <mutex>

namespace tqm_service {

QString CServiceLibrary::path()
{
    const QString folder = ownFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QStringLiteral(PERM_MNG_SERVICE_FILE);
}

FCreateEmbeddedService CServiceLibrary::entryPoint(QString *why)
{
    static std::once_flag once;
    static FCreateEmbeddedService entry = nullptr;
    static QString failure;
    // A failure is final too: later callers get the same nullptr and the same text, even if the
    // file has been installed since.
    std::call_once(once, [] { entry = load(&failure); });
    if (!entry && why)
        *why = failure;
    return entry;
}

FCreateEmbeddedService CServiceLibrary::load(QString *why)
{
    const QString file = path();
    if (file.isEmpty()) {
        *why = QStringLiteral("the folder of the permission library is not known");
        return nullptr;
    }
    // exists() follows links, so a dangling link would be reported as missing; links go on to
    // CTrustedFile instead.
    if (!QFileInfo(file).isSymLink() && !QFileInfo::exists(file)) {
        *why = QStringLiteral("%1 does not exist (install the service library beside perm_mng_api, "
                              "or set transport=daemon)").arg(file);
        return nullptr;
    }
    tqm_public::CTrustedFile::SIdentity checked;
    const std::string problem = tqm_public::CTrustedFile::problem(file.toStdString(), &checked);
    if (!problem.empty()) {
        *why = QString::fromStdString(problem);
        return nullptr;
    }
    return loadChecked(file, checked, why);
}

} // namespace tqm_service
