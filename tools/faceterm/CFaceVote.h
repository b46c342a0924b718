#ifndef CFACEVOTE_H
#define CFACEVOTE_H

#include <QtGlobal>

#include <deque>

// The names that the last counted frames gave their face: a user is chosen
// once votes of the last window frames name that same user, so that one
// lucky frame never logs anybody in.
class CFaceVote
{
public:
    CFaceVote(int votes, int window);

    // userId 0: the frame's face matched nobody. Returns the chosen user,
    // or 0 while none is.
    qint64 add(qint64 userId);
    void clear();

private:
    const int m_votes;
    const int m_window;
    std::deque<qint64> m_last;
};

#endif
