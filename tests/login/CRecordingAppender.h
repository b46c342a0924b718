#ifndef CRECORDINGAPPENDER_H
#define CRECORDINGAPPENDER_H

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <vector>

// Keeps every event that reaches it, unformatted, so that a test can look at
// the message, level, logger and source location exactly as log4cplus got them.
class CRecordingAppender : public log4cplus::Appender
{
public:
    CRecordingAppender();
    ~CRecordingAppender() override;

    void close() override;

    std::vector<log4cplus::spi::InternalLoggingEvent> events;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override;
};

#endif
