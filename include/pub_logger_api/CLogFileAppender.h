#ifndef TQM_PUBLIC_CLOGFILEAPPENDER_H
#define TQM_PUBLIC_CLOGFILEAPPENDER_H

#include "pub_logger_api/CLogFile.h"
#include "pub_logger_api_export.h"

#include <log4cplus/appender.h>

#include <string>

namespace tqm_public {

// The station's rolling log: each event is appended to one CLogFile; past
// maxBytes the file becomes NAME.1 (NAME.1 becomes NAME.2, and so on up to
// backups) and a new NAME is made with the same access, whatever the umask.
// Several processes share the file: one that finds the name already rolled
// by another opens the new file instead of rolling again. Lines it cannot
// write are counted and told of, never dropped silently.
class PUB_LOGGER_API_EXPORT CLogFileAppender : public log4cplus::Appender
{
public:
    CLogFileAppender(std::string path, COwnerOnlyFiles::Access access, std::int64_t maxBytes, int backups);
    ~CLogFileAppender() override;

    // Opens the file; false with error (naming the file and why) when it is
    // refused. Call once, before the appender is added to a logger.
    bool open(std::string &error);

    void close() override;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override;

private:
    bool write(const log4cplus::spi::InternalLoggingEvent &event);
    static void tell(const std::string &text);
    void roll();
    void reopen();

    CLogFile m_file;
    const std::string m_path;
    const COwnerOnlyFiles::Access m_access;
    const std::int64_t m_maxBytes;
    const int m_backups;
    unsigned long long m_dropped = 0;
};

} // namespace tqm_public

#endif
