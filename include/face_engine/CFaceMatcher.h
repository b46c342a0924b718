#ifndef TQM_FACE_CFACEMATCHER_H
#define TQM_FACE_CFACEMATCHER_H

#include "CFaceDescriptor.h"
#include "SFaceMatch.h"
#include "face_match_export.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace tqm_face {

// Decides whose face a probe is, among the templates it was given (of one
// model). A user's score is the smallest distance from the probe to that
// user's templates. The nearest user is accepted when within the threshold,
// when the next user is farther by at least the margin, so that two
// look-alikes are never confused silently, and when the nearest user is
// eligible (may log in where the matcher is used). Users that are not
// eligible still count for the margin: a face that is as near to someone
// who may not log in here is ambiguous, never taken for the other one.
//
// The templates are rows of one contiguous matrix with a side table of
// users, beside a coarse copy of the matrix (one byte a value). A probe for
// the verdict is one pass over the coarse copy, which bounds every user's
// distance within the copy's known error, and then an exact measure of the
// few users that can still be among the two nearest: the result is that of
// an exact search. Adding or removing a user's templates changes only their
// rows.
class FACE_MATCH_EXPORT CFaceMatcher
{
public:
    static constexpr std::size_t kAllUsers = std::numeric_limits<std::size_t>::max();

    CFaceMatcher(double threshold, double margin);

    // Room for this many templates, so that a matrix loaded at once takes no
    // more than it needs.
    void reserve(std::size_t templates);
    void add(long long userId, const CFaceDescriptor &descriptor, bool eligible = true);
    // Removes the user's templates; nothing when it has none.
    void remove(long long userId);
    void clear();

    std::size_t templateCount() const { return m_rowUser.size(); }
    std::size_t userCount() const { return m_users.size(); }
    // The bytes the matrix and its tables take.
    std::size_t memoryBytes() const;

    // ranked: how many of the nearest users the match lists (at least the
    // two the verdict needs when there are two); more than two measures
    // every template exactly.
    SFaceMatch match(const CFaceDescriptor &probe, std::size_t ranked = kAllUsers) const;

private:
    struct SUser
    {
        long long id;
        bool eligible;
    };
    void exactNearest(const float *probe, const std::vector<char> *only, std::vector<float> &nearest) const;
    void coarseNearest(const std::int8_t *probe, std::vector<std::int32_t> &nearest) const;

    double m_threshold;
    double m_margin;
    std::vector<float> m_matrix;         // templateCount() rows of kDimensions values
    std::vector<std::int8_t> m_coarse;   // the matrix in steps of 1/256, clamped
    float m_coarseError = 0.0f;          // the largest distance of a coarse row from its row
    std::vector<std::uint32_t> m_rowUser; // per row, the index of its user in m_users
    std::vector<SUser> m_users;
    std::unordered_map<long long, std::uint32_t> m_userIndex;
};

} // namespace tqm_face

#endif
