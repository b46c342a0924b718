/*
 * Reads the face group of the product's INI file into a settings object, replacing or limiting
 * values that are out of range.
 */
#include "face_engine/CFaceSettings.h"

#include "pub_utility_api/CProductHome.h"

#include <QDir>
#include <QSettings>

#include <algorithm>

namespace tqm_face {

CFaceSettings CFaceSettings::load()
{
    using tqm_public::CProductHome;
    QSettings s(QString::fromStdString(CProductHome::settingsFile()), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("face"));
    CFaceSettings f;
    // A relative folder is taken from the product home.
    const QString models = s.value(QStringLiteral("models_dir"), QStringLiteral("data/face-models")).toString();
    f.modelsDir = QDir::cleanPath(QDir(QString::fromStdString(CProductHome::rootDir())).absoluteFilePath(models))
                      .toStdString();
    // A missing, unreadable or out-of-range threshold or margin leaves the object's own default in
    // place.
    bool ok = false;
    const double threshold = s.value(QStringLiteral("threshold")).toDouble(&ok);
    if (ok && threshold > 0.0 && threshold < 2.0)
        f.threshold = threshold;
    const double margin = s.value(QStringLiteral("margin")).toDouble(&ok);
    if (ok && margin >= 0.0 && margin < 1.0)
        f.margin = margin;
    // The default applies only when the key is absent; text that is no number reads as 0 and so
    // becomes 1.
    f.minSize = std::max(1, s.value(QStringLiteral("min_size"), kDefaultMinSize).toInt());
    f.maxTemplates = std::max(1, s.value(QStringLiteral("max_templates"), kDefaultMaxTemplates).toInt());
    // Out-of-range values move to the nearest limit: 5 becomes 2.
    f.upsample = std::clamp(s.value(QStringLiteral("upsample"), 0).toInt(), 0, 2);
    return f;
}

} // namespace tqm_face
