/*
 * Reads the [face] group into a plain value object, giving a missing key its default and numbers a
 * permitted range. A wrong word for screen or liveness does not stop the reading but is left in
 * error, which the caller has to check before using the rest.
 */
#include "CFaceTermSettings.h"

#include "pub_utility_api/CBoundedSetting.h"
#include "pub_utility_api/CProductHome.h"

#include <QDir>
#include <QSettings>

namespace {

int bounded(const QSettings &s, const char *key, int fallback, int low, int high)
{
    return int(tqm_public::CBoundedSetting::read(s, key, fallback, low, high));
}

} // namespace

CFaceTermSettings CFaceTermSettings::load()
{
    QSettings s(QString::fromStdString(tqm_public::CProductHome::settingsFile()), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("face"));
    CFaceTermSettings f;
    f.attemptMs = bounded(s, "attempt_ms", kDefaultAttemptMs, 500, 60000);
    f.blinkMs = bounded(s, "blink_ms", kDefaultBlinkMs, 500, 30000);
    f.minBrightness = bounded(s, "min_brightness", kDefaultMinBrightness, 0, 254);
    // One frame is never enough: at least 2 of 3, and always a majority of
    // the window, so that no setting lets a lone lucky frame log anyone in.
    f.window = bounded(s, "window", kDefaultWindow, kMinWindow, kMaxWindow);
    // Needs window to be read first, as both limits depend on it: a window of 5 asks for at least
    // 5 / 2 + 1 = 3 votes, one of 3 for 2, one of 30 for 16.
    f.votes = bounded(s, "votes", kDefaultVotes, qMax(kMinVotes, f.window / 2 + 1), f.window);
    f.snapshots = bounded(s, "snapshots", 0, 0, 100000);
    // A relative folder is taken from the product home. The packaged terminal
    // runs as an account of its own, whose folder is the default there.
    const QString snapshotsDir =
        s.value(QStringLiteral("snapshots_dir"), QLatin1String(FACETERM_SNAPSHOTS_DIR)).toString();
    f.snapshotsDir = QDir::isAbsolutePath(snapshotsDir)
        ? QDir::cleanPath(snapshotsDir)
        : QString::fromStdString(tqm_public::CProductHome::path(snapshotsDir.toStdString()));
    // 0 is allowed for width and height; if either is 0, the frame source leaves the size to the
    // driver.
    f.width = bounded(s, "camera_width", f.width, 0, 8192);
    f.height = bounded(s, "camera_height", f.height, 0, 8192);
    f.fps = bounded(s, "camera_fps", 0, 0, 240);
    f.stallMs = bounded(s, "camera_stall_ms", kDefaultStallMs, 100, 60000);
    f.keepOpen = s.value(QStringLiteral("keep_camera_open"), false).toBool();
    f.deviceTag = s.value(QStringLiteral("device_tag"), f.deviceTag).toString();
    f.camera = s.value(QStringLiteral("camera"), f.camera).toString();
    // Spaces around the word are forgiven, but case counts: "Window" is an error.
    const QString screen = s.value(QStringLiteral("screen"), QStringLiteral("none")).toString().trimmed();
    if (screen == QLatin1String("window"))
        f.screen = Screen::Window;
    else if (screen == QLatin1String("fullscreen"))
        f.screen = Screen::FullScreen;
    else if (screen != QLatin1String("none"))
        f.error = QStringLiteral("setting face/screen is '%1': it takes none, window or fullscreen").arg(screen);
    // A missing key stays Unset, while a key with an empty value is an error. If screen is wrong
    // too, this message replaces that one.
    if (s.contains(QStringLiteral("liveness"))) {
        const QString liveness = s.value(QStringLiteral("liveness")).toString().trimmed();
        if (liveness == QLatin1String("blink"))
            f.liveness = Liveness::Blink;
        else if (liveness == QLatin1String("off"))
            f.liveness = Liveness::Off;
        else
            f.error = QStringLiteral("setting face/liveness is '%1': it takes blink or off").arg(liveness);
    }
    return f;
}
