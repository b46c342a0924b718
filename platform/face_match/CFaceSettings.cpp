/*
 * Builds the face settings from the "face" group of the product's INI file. Values start from the
 * defaults of CFaceSettings and are replaced only by entries that pass their range check. A
 * threshold that is usable but high also leaves a text in warnings, for the caller to report.
 */
#include "face_engine/CFaceSettings.h"

#include "pub_utility_api/CBoundedSetting.h"
#include "pub_utility_api/CProductHome.h"

#include <QDir>
#include <QSettings>

#include <limits>

namespace tqm_face {

CFaceSettings CFaceSettings::load()
{
    using tqm_public::CBoundedSetting;
    using tqm_public::CProductHome;
    QSettings s(QString::fromStdString(CProductHome::settingsFile()), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("face"));
    CFaceSettings f;
    // A relative folder is taken from the product home.
    const QString models = s.value(QStringLiteral("models_dir"), QStringLiteral("data/face-models")).toString();
    f.modelsDir = QDir::isAbsolutePath(models) ? QDir::cleanPath(models).toStdString()
                                               : CProductHome::path(models.toStdString());
    bool ok = false;
    const double threshold = s.value(QStringLiteral("threshold")).toDouble(&ok);
    if (ok && threshold > 0.0 && threshold < 2.0)
        f.threshold = threshold;
    const auto number = [](double value) { return QString::number(value).toStdString(); };
    // The cap is tested first, so a value past it gets the cap's warning alone and not the second
    // one as well.
    if (f.threshold > kMaxThreshold) {
        f.warnings.push_back("setting face/threshold " + number(f.threshold) + " is past the cap "
                             + number(kMaxThreshold) + ": " + number(kMaxThreshold) + " is used");
        f.threshold = kMaxThreshold;
    } else if (f.threshold > kWarnThreshold) {
        f.warnings.push_back("setting face/threshold " + number(f.threshold) + " is above "
                             + number(kWarnThreshold) + ", where the model separates people: strangers may be "
                             "taken for enrolled users");
    }
    const double margin = s.value(QStringLiteral("margin")).toDouble(&ok);
    // Unlike the threshold, a margin of exactly 0 is accepted.
    if (ok && margin >= 0.0 && margin < 1.0)
        f.margin = margin;
    const int most = std::numeric_limits<int>::max();
    // The upper limit passed is the largest int because the result is cast to int.
    f.minSize = int(CBoundedSetting::read(s, "min_size", kDefaultMinSize, 1, most));
    f.maxTemplates = int(CBoundedSetting::read(s, "max_templates", kDefaultMaxTemplates, 1, most));
    f.upsample = int(CBoundedSetting::read(s, "upsample", 0, 0, 2));
    f.enrolSeconds = int(CBoundedSetting::read(s, "enrol_seconds", kDefaultEnrolSeconds, 1, 120));
    f.enrolTemplates = int(CBoundedSetting::read(s, "enrol_templates", kDefaultEnrolTemplates, 1, 100));
    f.minBrightness = int(CBoundedSetting::read(s, "min_brightness", kDefaultMinBrightness, 0, 254));
    return f;
}

} // namespace tqm_face
