/*
 * Lets log4cplus write each line, then reads the state of the output stream to learn whether it
 * got through. Failures are counted in m_dropped, and the first good write afterwards reports the
 * count and starts it again from zero.
 */
#include "CNoticedFileAppender.h"

#include "CSystemJournal.h"

#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstdio>

namespace tqm_public {

CNoticedFileAppender::CNoticedFileAppender(const std::string &file, long maxFileSize, int maxBackupIndex)
    : log4cplus::RollingFileAppender(LOG4CPLUS_STRING_TO_TSTRING(file), maxFileSize, maxBackupIndex)
    , m_file(file)
{
}

void CNoticedFileAppender::tell(const std::string &text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    CSystemJournal::warn(text);
}

void CNoticedFileAppender::append(const log4cplus::spi::InternalLoggingEvent &event)
{
    log4cplus::RollingFileAppender::append(event);
    // A line that could not be written leaves the stream failed; the next
    // append reopens the file once the reopen delay has passed.
    if (!out.good()) {
        // The count before the increment decides: only the line that finds 0 is told, later ones
        // just add up.
        if (m_dropped++ == 0)
            tell("the log file " + m_file
                 + " cannot be written: its lines are lost until it can, and their count is logged then");
        return;
    }
    if (m_dropped == 0 || m_recording)
        return;
    // The text is built before the reset. After 3 lost lines it says 3, and a later failure is
    // told anew.
    const std::string text = std::to_string(m_dropped) + " lines were lost while the log file " + m_file
        + " could not be written";
    m_dropped = 0;
    m_recording = true;
    log4cplus::RollingFileAppender::append(log4cplus::spi::InternalLoggingEvent(
        event.getLoggerName(), log4cplus::WARN_LOG_LEVEL, LOG4CPLUS_STRING_TO_TSTRING(text), __FILE__, __LINE__,
        "CNoticedFileAppender::append"));
    m_recording = false;
    tell(text);
}

} // namespace tqm_public
