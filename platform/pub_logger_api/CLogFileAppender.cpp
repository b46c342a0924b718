#include "pub_logger_api/CLogFileAppender.h"

#include <log4cplus/helpers/loglog.h>
#include <log4cplus/layout.h>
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

void CLogFileAppender::append(const log4cplus::spi::InternalLoggingEvent &event)
{
    if (!m_file.isOpen())
        return;
    log4cplus::tostringstream line;
    layout->formatAndAppend(line, event);
    const std::string bytes = LOG4CPLUS_TSTRING_TO_STRING(line.str());
    if (!m_file.write(bytes.data(), bytes.size()))
        log4cplus::helpers::getLogLog().error(LOG4CPLUS_TEXT("cannot write the log file"));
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
