/*
 * Keeps a running count, raised by one per call of its slot.
 */
#include "CResultCounter.h"

int CResultCounter::total() const
{
    return m_total;
}

void CResultCounter::count()
{
    ++m_total;
}
