#ifndef TQM_FACE_SFACEMATCH_H
#define TQM_FACE_SFACEMATCH_H

#include <limits>
#include <vector>

namespace tqm_face {

// One user's score for a probe: the smallest distance to that user's templates.
struct SFaceCandidate
{
    long long userId = 0;
    double distance = std::numeric_limits<double>::infinity();
};

// The matcher's verdict on a probe.
struct SFaceMatch
{
    enum class Verdict {
        Accepted,   // best is within the threshold and clear of the next user
        NoMatch,    // nobody within the threshold (or nobody enrolled)
        Ambiguous,  // best is within the threshold but the next user is too close
    };
    Verdict verdict = Verdict::NoMatch;
    long long userId = 0;        // with Accepted
    // The nearest users, nearest first: every user that took part unless
    // the matcher was asked for fewer.
    std::vector<SFaceCandidate> ranking;
};

} // namespace tqm_face

#endif
