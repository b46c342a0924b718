/*
 * Holds the virtual destructor, which lets an owner delete through the base.
 */
#include "CIdentifyQueue.h"

CIdentifyQueue::~CIdentifyQueue() = default;
