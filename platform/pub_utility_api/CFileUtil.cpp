/*
 * Looks for a product's resource in the language's folder, then in common: for "de" and "a.png",
 * de/a.png comes before common/a.png.
 */
#include "pub_utility_api/CFileUtil.h"
#include "pub_utility_api/CProductHome.h"

#include <QFileInfo>
#include <QString>

namespace tqm_public {

std::string CFileUtil::getPathOfResFile(const std::string &relPath, const std::string &product,
                                        const std::string &lang)
{
    const QString base = QString::fromStdString(CProductHome::resourceDir()) + QLatin1Char('/')
        + QString::fromStdString(product) + QLatin1Char('/');
    const QString rel = QString::fromStdString(relPath);
    const QString localised = base + QString::fromStdString(lang) + QLatin1Char('/') + rel;
    if (QFileInfo::exists(localised))
        return localised.toStdString();
    const QString common = base + QStringLiteral("common/") + rel;
    if (QFileInfo::exists(common))
        return common.toStdString();
    // Found in neither place: the localised path is returned anyway, so callers cannot take a
    // result as proof that the file exists.
    return localised.toStdString();
}

} // namespace tqm_public
