#ifndef CFACEATTEMPT_H
#define CFACEATTEMPT_H

#include "CBlinkDetector.h"
#include "CFaceVote.h"

#include "face_engine/SFaceMatch.h"

#include <QString>

// One identification attempt, frame by frame: which frames count, the vote
// among the counted ones, the blink when liveness asks for one, and what to
// say when the attempt ends without a user. Dark frames, frames without a
// face and frames with more than one face do not count; a frame with more
// than one face also clears the vote, so that the user chosen was alone in
// front of the camera for every vote (never one of two people). With
// liveness, the blink must be seen on frames whose face matched the user
// chosen, with the face in view all along.
class CFaceAttempt
{
public:
    static const char *const kNoMatch;
    static const char *const kNoFace;
    static const char *const kTooDark;
    static const char *const kSeveralFaces;
    static const char *const kNoBlink;

    // How the frames of an attempt went.
    struct SCounts
    {
        int frames = 0;
        int dark = 0;
        int empty = 0;
        int crowded = 0;
        int counted = 0;
        int matched = 0;
    };

    // prompted: the user is asked to blink once the vote chose them, and
    // only a blink after that counts.
    CFaceAttempt(int votes, int window, bool blink, bool prompted = false);

    void dark();
    void noFace();
    void severalFaces();
    // A frame with one face, named by match; eyes are read only with
    // blink. Returns the accepted user, or 0 while there is none.
    qint64 oneFace(const tqm_face::SFaceMatch &match, const SEyeSample &eyes);

    // The vote chose a user who has yet to blink.
    bool waitsForBlink() const { return m_waitsForBlink; }

    // The text of the answer when the attempt ended without a user.
    QString refusal() const;
    const SCounts &counts() const { return m_counts; }

private:
    const bool m_blink;
    CFaceVote m_vote;
    CBlinkDetector m_eyes;
    qint64 m_eyesOf = 0;
    bool m_chosenWithoutBlink = false;
    bool m_waitsForBlink = false;
    SCounts m_counts;
};

#endif
