/*
 * Supplies the default for answerers without an end: never exhausted.
 */
#include "CIdentifyAnswerer.h"

CIdentifyAnswerer::~CIdentifyAnswerer() = default;

bool CIdentifyAnswerer::exhausted() const
{
    return false;
}
