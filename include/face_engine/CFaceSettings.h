#ifndef TQM_FACE_CFACESETTINGS_H
#define TQM_FACE_CFACESETTINGS_H

#include "face_engine_export.h"

#include <string>

namespace tqm_face {

// The [face] settings of the product home.
class FACE_ENGINE_EXPORT CFaceSettings
{
public:
    // The defaults, as measured by the face accuracy benchmark.
    static constexpr double kDefaultThreshold = 0.55;
    static constexpr double kDefaultMargin = 0.05;
    static constexpr int kDefaultMinSize = 80;
    static constexpr int kDefaultMaxTemplates = 10;

    // Reads etc/settings.ini of the product home.
    static CFaceSettings load();

    std::string modelsDir;     // models_dir; default <home>/data/face-models
    double threshold = kDefaultThreshold; // threshold: largest distance accepted
    double margin = kDefaultMargin;       // margin: how much farther the next user must be
    int minSize = kDefaultMinSize;        // min_size: smallest face width (pixels) enrolled
    int maxTemplates = kDefaultMaxTemplates; // max_templates: templates per user
    int upsample = 0;          // upsample: detector upsampling steps (0-2)
};

} // namespace tqm_face

#endif
