#ifndef TQM_PUBLIC_CNOTICEDFILEAPPENDER_H
#define TQM_PUBLIC_CNOTICEDFILEAPPENDER_H

#include <log4cplus/fileappender.h>

#include <string>

namespace tqm_public {

// The station's rolling log file, whose failures are not silent: log4cplus
// drops a line it cannot write (a full disk, a file removed or made
// read-only) and tries the file again a second later. The first line lost
// is told on standard error and in the system's journal, once; when writing
// works again, how many lines were lost goes into the log (and there too).
class CNoticedFileAppender : public log4cplus::RollingFileAppender
{
public:
    CNoticedFileAppender(const std::string &file, long maxFileSize, int maxBackupIndex);

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override;

private:
    static void tell(const std::string &text);

    std::string m_file;
    unsigned long long m_dropped = 0;
    bool m_recording = false; // writing the line that reports the count
};

} // namespace tqm_public

#endif
