/*
 * Defines the interface's virtual destructor, so that implementations can be destroyed through it.
 */
#include "CFaceIdentifier.h"

CFaceIdentifier::~CFaceIdentifier() = default;
