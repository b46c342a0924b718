/*
 * Turns the outcomes of single frames into one accepted user or a reason for refusal. The caller
 * reports each frame through one of dark(), noFace(), severalFaces() and oneFace(), which keep the
 * counts that refusal() reads at the end. oneFace() feeds the vote and, with liveness, the blink
 * detector, and then returns a user only when the vote has chosen one and the blink was seen.
 */
#include "CFaceAttempt.h"

using tqm_face::SFaceMatch;

const char *const CFaceAttempt::kNoMatch = "未找到匹配的人脸";
const char *const CFaceAttempt::kNoFace = "未检测到人脸";
const char *const CFaceAttempt::kTooDark = "画面太暗,未检测到人脸";
const char *const CFaceAttempt::kSeveralFaces = "画面中不止一张人脸,请一人单独面对摄像头";
const char *const CFaceAttempt::kNoBlink = "未检测到眨眼,活体检测未通过";

CFaceAttempt::CFaceAttempt(int votes, int window, bool blink, bool prompted)
    : m_blink(blink)
    , m_vote(votes, window)
    , m_eyes(prompted)
{
}

void CFaceAttempt::dark()
{
    ++m_counts.frames;
    ++m_counts.dark;
}

void CFaceAttempt::noFace()
{
    ++m_counts.frames;
    ++m_counts.empty;
    // The face left: whoever comes next blinks anew.
    m_eyes.reset();
    m_eyesOf = 0;
    m_waitsForBlink = false;
}

void CFaceAttempt::severalFaces()
{
    ++m_counts.frames;
    ++m_counts.crowded;
    m_vote.clear();
    m_eyes.reset();
    m_eyesOf = 0;
    m_waitsForBlink = false;
}

qint64 CFaceAttempt::oneFace(const SFaceMatch &match, const SEyeSample &eyes)
{
    ++m_counts.frames;
    ++m_counts.counted;
    const qint64 named = match.verdict == SFaceMatch::Verdict::Accepted ? match.userId : 0;
    if (named)
        ++m_counts.matched;
    const qint64 chosen = m_vote.add(named);
    if (!m_blink)
        return chosen;
    // The eyes are followed while the face keeps its name; a frame that
    // names nobody, or another user, starts the watch afresh.
    if (named != m_eyesOf) {
        m_eyes.reset();
        m_eyesOf = named;
        m_waitsForBlink = false;
    }
    if (named)
        m_eyes.add(eyes);
    if (!chosen)
        return 0;
    if (!m_eyes.blinked()) {
        // Asked from this frame on; the next frames answer.
        m_eyes.arm();
        // Stays set for the rest of the attempt, so refusal() names the blink even if the vote is
        // lost later.
        m_chosenWithoutBlink = true;
        m_waitsForBlink = true;
        return 0;
    }
    m_waitsForBlink = false;
    return chosen;
}

// The first reason that applies wins. kTooDark needs all frames dark: nine dark frames and one
// empty one give kNoFace.
QString CFaceAttempt::refusal() const
{
    if (m_chosenWithoutBlink)
        return QString::fromUtf8(kNoBlink);
    if (m_counts.counted > 0)
        return QString::fromUtf8(kNoMatch);
    if (m_counts.crowded > 0)
        return QString::fromUtf8(kSeveralFaces);
    if (m_counts.frames > 0 && m_counts.dark == m_counts.frames)
        return QString::fromUtf8(kTooDark);
    return QString::fromUtf8(kNoFace);
}
