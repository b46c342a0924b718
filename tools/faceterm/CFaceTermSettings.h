#ifndef CFACETERMSETTINGS_H
#define CFACETERMSETTINGS_H

#include <QString>

// What the camera face terminal reads from the [face] settings of the
// product home, beside the engine's own keys (threshold, margin, models_dir).
// The command line of faceterm may override the camera and the device tag.
class CFaceTermSettings
{
public:
    enum class Liveness { Off, Blink };

    static constexpr int kDefaultAttemptMs = 4000;
    static constexpr int kDefaultMinBrightness = 40;
    static constexpr int kDefaultVotes = 3;
    static constexpr int kDefaultWindow = 5;
    static constexpr int kMinVotes = 2;
    static constexpr int kMinWindow = 3;
    static constexpr int kMaxWindow = 30;
    static constexpr int kDefaultStallMs = 2000;
    // Debian's libdlib-data puts it here.
    static const char *const kDefaultLandmarks68;

    // Reads etc/settings.ini of the product home; an unknown liveness mode
    // sets error rather than falling back, so that a typo never turns the
    // check off.
    static CFaceTermSettings load();

    QString error;

    int attemptMs = kDefaultAttemptMs;         // attempt_ms: how long one attempt looks for a face
    int minBrightness = kDefaultMinBrightness; // min_brightness: mean grey level (0-255) of a frame used
    int votes = kDefaultVotes;                 // votes: frames that must name the same user ...
    int window = kDefaultWindow;               // window: ... among this many last counted frames
    Liveness liveness = Liveness::Off;         // liveness: off or blink
    QString landmarks68 = QLatin1String(kDefaultLandmarks68); // landmarks68_file
    int snapshots = 0;                         // snapshots: refused attempts kept; 0: none
    QString deviceTag = QStringLiteral("faceterm"); // device_tag
    QString camera = QStringLiteral("/dev/video0"); // camera: a device file or an index
    int width = 640;                           // camera_width
    int height = 480;                          // camera_height
    int fps = 0;                               // camera_fps; 0: the driver's choice
    bool keepOpen = false;                     // keep_camera_open
    int stallMs = kDefaultStallMs;             // camera_stall_ms: no frame this long is a fault
};

#endif
