#include "pub_logger_api/CLogFileAppender.h"

#include "CSystemJournal.h"

#include <log4cplus/helpers/loglog.h>
#include <log4cplus/layout.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/tstring.h>

#include <cstdio>
#include <sstream>

namespace tqm_public {

CLogFileAppender::CLogFileAppender(std::string path, COwnerOnlyFiles::Access access, std::int64_t maxBytes,
                                   int backups)
    : m_path(std::move(path)), m_access(access), m_maxBytes(maxBytes), m_backups(backups)
{
}

CLogFileAppender::~CLogFileAppender()
{
    destructorImpl();
}

bool CLogFileAppender::open(std::string &error)
{
    return m_file.open(m_path, m_access, error);
}

void CLogFileAppender::close()
{
    m_file.close();
    closed = true;
}

void CLogFileAppender::tell(const std::string &text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    CSystemJournal::warn(text);
}

bool CLogFileAppender::write(const log4cplus::spi::InternalLoggingEvent &event)
{
    log4cplus::tostringstream line;
    layout->formatAndAppend(line, event);
    const std::string bytes = LOG4CPLUS_TSTRING_TO_STRING(line.str());
    return m_file.isOpen() && m_file.write(bytes.data(), bytes.size());
}

// A line that cannot be written (a full disk, a file that could not be
// opened again after rolling) is not dropped silently: the first one lost
// is told on standard error and in the system's journal, once; when writing
// works again, how many were lost goes into the log (and there too).
void CLogFileAppender::append(const log4cplus::spi::InternalLoggingEvent &event)
{
    if (!write(event)) {
        if (m_dropped++ == 0)
            tell("the log file " + m_path
                 + " cannot be written: its lines are lost until it can, and their count is logged then");
        return;
    }
    if (m_dropped > 0) {
        const std::string text = std::to_string(m_dropped) + " lines were lost while the log file " + m_path
            + " could not be written";
        m_dropped = 0;
        write(log4cplus::spi::InternalLoggingEvent(event.getLoggerName(), log4cplus::WARN_LOG_LEVEL,
                                                   LOG4CPLUS_STRING_TO_TSTRING(text), __FILE__, __LINE__,
                                                   "CLogFileAppender::append"));
        tell(text);
    }
    if (m_file.size() >= m_maxBytes)
        roll();
}

// Renames never follow links, so a name planted among the backups is only
// moved or replaced, never written through.
void CLogFileAppender::roll()
{
    if (m_file.nameLeadsHere()) {
        m_file.close();
        std::remove((m_path + '.' + std::to_string(m_backups)).c_str());
        for (int i = m_backups - 1; i >= 1; --i)
            std::rename((m_path + '.' + std::to_string(i)).c_str(), (m_path + '.' + std::to_string(i + 1)).c_str());
        std::rename(m_path.c_str(), (m_path + ".1").c_str());
    }
    reopen();
}

void CLogFileAppender::reopen()
{
    std::string error;
    if (!m_file.open(m_path, m_access, error))
        log4cplus::helpers::getLogLog().error(LOG4CPLUS_STRING_TO_TSTRING(error));
}

} // namespace tqm_public
