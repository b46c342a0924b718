/*
 * Stores events in arrival order; the destructor calls destructorImpl() while this class's close()
 * still exists.
 */
#include "CRecordingAppender.h"

CRecordingAppender::CRecordingAppender() = default;

CRecordingAppender::~CRecordingAppender()
{
    destructorImpl();
}

void CRecordingAppender::close()
{
    closed = true;
}

void CRecordingAppender::append(const log4cplus::spi::InternalLoggingEvent &event)
{
    events.push_back(event);
}
