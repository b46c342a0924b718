#ifndef CFACETERM_H
#define CFACETERM_H

#include <QStringList>

// The faceterm program: reads its command line and settings, loads the face
// engine, and serves this station's identification requests from a camera
// or a recording until it is stopped.
class CFaceTerm
{
public:
    // Whether faceterm started with args shows a screen (--window, or the
    // setting face/screen), so that main makes a graphical application.
    static bool wantsScreen(int argc, char *argv[]);

    // args as QCoreApplication::arguments(); returns the exit code: 0, 1 when
    // it cannot start (models, camera settings), 2 for a wrong command line.
    int run(const QStringList &args);
};

#endif
