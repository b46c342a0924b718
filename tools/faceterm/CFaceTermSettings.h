#ifndef CFACETERMSETTINGS_H
#define CFACETERMSETTINGS_H

#include <QString>

// What the camera face terminal reads from the [face] settings of the
// product home, beside the engine's own keys (threshold, margin, models_dir).
// The command line of faceterm may override the camera and the device tag.
class CFaceTermSettings
{
public:
    // Unset: nobody chose, which a terminal without a screen refuses, so
    // that no station accepts photos by accident.
    enum class Liveness { Unset, Off, Blink };
    // The terminal's own screen: none (headless), a window, or the whole
    // screen (a kiosk).
    enum class Screen { None, Window, FullScreen };

    static constexpr int kDefaultAttemptMs = 4000;
    static constexpr int kDefaultBlinkMs = 3000;
    static constexpr int kDefaultMinBrightness = 40;
    static constexpr int kDefaultVotes = 3;
    static constexpr int kDefaultWindow = 5;
    static constexpr int kMinVotes = 2;
    static constexpr int kMinWindow = 3;
    static constexpr int kMaxWindow = 30;
    static constexpr int kDefaultStallMs = 2000;

    // Reads etc/settings.ini of the product home; an unknown liveness mode
    // sets error rather than falling back, so that a typo never turns the
    // check off.
    static CFaceTermSettings load();

    QString error;

    int attemptMs = kDefaultAttemptMs;         // attempt_ms: how long one attempt looks for a face
    int blinkMs = kDefaultBlinkMs;             // blink_ms: with a screen, the least time left after the prompt
    int minBrightness = kDefaultMinBrightness; // min_brightness: mean grey level (0-255) of a frame used
    int votes = kDefaultVotes;                 // votes: frames that must name the same user ...
    int window = kDefaultWindow;               // window: ... among this many last counted frames
    Liveness liveness = Liveness::Unset;       // liveness: blink or off; with a screen blink when unset
    Screen screen = Screen::None;              // screen: none, window or fullscreen (--window)
    int snapshots = 0;                         // snapshots: refused attempts kept; 0: none
    QString snapshotsDir;                      // snapshots_dir: their folder (default data/snapshots)
    QString deviceTag = QStringLiteral("faceterm"); // device_tag
    QString camera = QStringLiteral("/dev/video0"); // camera: a device file or an index
    int width = 640;                           // camera_width
    int height = 480;                          // camera_height
    int fps = 0;                               // camera_fps; 0: the driver's choice
    bool keepOpen = false;                     // keep_camera_open
    int stallMs = kDefaultStallMs;             // camera_stall_ms: no frame this long is a fault
};

#endif
