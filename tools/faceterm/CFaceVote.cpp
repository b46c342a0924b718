/*
 * Slides a window over the frames' users, nobody (0) included: with 3 votes of 5, the row 7, 0, 7,
 * 8, 7 chooses 7.
 */
#include "CFaceVote.h"

#include <algorithm>

CFaceVote::CFaceVote(int votes, int window)
    : m_votes(qMax(1, votes))
    , m_window(qMax(m_votes, window))
{
}

qint64 CFaceVote::add(qint64 userId)
{
    m_last.push_back(userId);
    if (int(m_last.size()) > m_window)
        m_last.pop_front();
    if (userId == 0)
        return 0;
    return std::count(m_last.begin(), m_last.end(), userId) >= m_votes ? userId : 0;
}

void CFaceVote::clear()
{
    m_last.clear();
}
