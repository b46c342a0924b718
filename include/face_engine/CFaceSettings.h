#ifndef TQM_FACE_CFACESETTINGS_H
#define TQM_FACE_CFACESETTINGS_H

#include "face_match_export.h"

#include <string>
#include <vector>

namespace tqm_face {

// The [face] settings of the product home.
class FACE_MATCH_EXPORT CFaceSettings
{
public:
    // The defaults, as measured by the face accuracy benchmark.
    static constexpr double kDefaultThreshold = 0.55;
    // The network was trained so that 0.6 separates people; past it
    // strangers come in quickly (at 0.7, one pair of strangers in twenty of
    // the accuracy benchmark matches). No setting goes beyond the cap, and
    // one beyond the warning level is reported at every start.
    static constexpr double kWarnThreshold = 0.6;
    static constexpr double kMaxThreshold = 0.7;
    static constexpr double kDefaultMargin = 0.05;
    static constexpr int kDefaultMinSize = 80;
    static constexpr int kDefaultMaxTemplates = 10;
    static constexpr int kDefaultEnrolSeconds = 5;
    static constexpr int kDefaultEnrolTemplates = 3;
    static constexpr int kDefaultMinBrightness = 40;

    // Reads etc/settings.ini of the product home; a threshold past the cap
    // takes the cap, and what the reader should know goes to warnings.
    static CFaceSettings load();

    std::string modelsDir;     // models_dir; default <home>/data/face-models
    double threshold = kDefaultThreshold; // threshold: largest distance accepted
    double margin = kDefaultMargin;       // margin: how much farther the next user must be
    int minSize = kDefaultMinSize;        // min_size: smallest face width (pixels) enrolled
    int maxTemplates = kDefaultMaxTemplates; // max_templates: templates per user
    int upsample = 0;          // upsample: detector upsampling steps (0-2)
    int enrolSeconds = kDefaultEnrolSeconds;     // enrol_seconds: how long enrolment at a camera looks
    int enrolTemplates = kDefaultEnrolTemplates; // enrol_templates: the best frames enrolled from a camera or clip
    int minBrightness = kDefaultMinBrightness;   // min_brightness: mean grey level (0-255) of a face used
    // A threshold capped or above kWarnThreshold, in words: every program
    // that matches logs them when it starts.
    std::vector<std::string> warnings;
};

} // namespace tqm_face

#endif
