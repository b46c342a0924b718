#ifndef SFACEVIEW_H
#define SFACEVIEW_H

#include <QImage>
#include <QRect>
#include <QString>

// What a face screen shows for a frame: the frame as the camera gave it, the
// face's box in it, and the state that the prompt tells. The terminal's
// recogniser and permctl's enrolment report these; CFaceWindow draws them.
struct SFaceView
{
    enum class State {
        Idle,          // nothing runs
        LookAtCamera,  // no face in the picture
        ComeCloser,    // a face smaller than the engine's min_size
        TooDark,
        OnePerson,     // more than one face
        Looking,       // one face, not (yet) named
        BlinkNow,      // the user was chosen and is asked to blink
        Recognised,    // name: the user's display name
        NotRecognised,
        // Enrolment's own: what a frame lacks to be kept, and a kept one.
        TooBright,
        HoldStill,     // blurred
        FaceCamera,    // turned away
        Taken,         // kept: frames kept so far
    };

    State state = State::Idle;
    QImage picture;
    QRect face;
    QString name;
    int kept = 0;
};

#endif
