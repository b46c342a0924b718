#ifndef TQM_FACE_CFACEMATCHER_H
#define TQM_FACE_CFACEMATCHER_H

#include "CFaceDescriptor.h"
#include "SFaceMatch.h"
#include "face_engine_export.h"

#include <vector>

namespace tqm_face {

// Decides whose face a probe is, among the templates it was given (those of
// the users who may log in at the station, of one model). A user's score is
// the smallest distance from the probe to that user's templates. The nearest
// user is accepted when within the threshold and when the next user is
// farther by at least the margin, so that two look-alikes are never confused
// silently.
class FACE_ENGINE_EXPORT CFaceMatcher
{
public:
    CFaceMatcher(double threshold, double margin);

    void add(long long userId, const CFaceDescriptor &descriptor);
    void clear();

    SFaceMatch match(const CFaceDescriptor &probe) const;

private:
    struct STemplate
    {
        long long userId;
        CFaceDescriptor descriptor;
    };
    double m_threshold;
    double m_margin;
    std::vector<STemplate> m_templates;
};

} // namespace tqm_face

#endif
