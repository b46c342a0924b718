#include "pub_logger_api/LoggerApi.h"
#include "pub_logger_api/CEscapingLayout.h"
#include "pub_logger_api/CLogFileAppender.h"
#include "pub_utility_api/COwnerOnlyFiles.h"
#include "pub_utility_api/CProductHome.h"

#include <log4cplus/configurator.h>
#include <log4cplus/loglevel.h>

#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <mutex>

namespace tqm_public {

const char *const kLoggerName = "tqm";

namespace {

const char *const kDefaultPattern = "%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%b:%L %M] %m%n";

bool configure()
{
    log4cplus::initialize();
    CEscapingLayout::registerFactory();

    const QString properties = QString::fromStdString(CProductHome::loggingFile());
    if (QFileInfo::exists(properties)) {
        log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_STRING_TO_TSTRING(
            properties.toLocal8Bit().toStdString()));
        return true;
    }

    // Owner-only, whatever the umask: the log names users and stations; or
    // for the station's group too, when the settings ask for it ([log]
    // group_access, else [files] group_access). The files
    // that rolling makes later get the same access. A file refused at the
    // log's name (a link someone put there) is named on standard error, the
    // one place left to say it, and nothing is logged.
    const COwnerOnlyFiles::Access access = COwnerOnlyFiles::configuredLogAccess();
    const std::string logDir = CProductHome::logDir();
    if (!COwnerOnlyFiles::makeFolder(logDir, access))
        return false;
    const QString file = QString::fromStdString(logDir) + QStringLiteral("/station.log");
    auto *fileAppender = new CLogFileAppender(file.toStdString(), access, 5 * 1024 * 1024, 5);
    log4cplus::SharedAppenderPtr appender(fileAppender);
    std::string error;
    if (!fileAppender->open(error)) {
        std::fprintf(stderr, "%s: not logging\n", error.c_str());
        return false;
    }
    appender->setLayout(std::unique_ptr<log4cplus::Layout>(
        new CEscapingLayout(LOG4CPLUS_TEXT(kDefaultPattern))));
    log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(kLoggerName));
    logger.addAppender(appender);
    logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    return true;
}

bool loggingEnabled()
{
    const QSettings settings(QString::fromStdString(CProductHome::settingsFile()),
                             QSettings::IniFormat);
    return settings.value(QStringLiteral("log/enabled"), true).toBool();
}

} // namespace

log4cplus::Logger getLogger(bool &ok)
{
    static std::once_flag once;
    static bool configured = false;
    std::call_once(once, [] { configured = configure(); });
    if (configured && loggingEnabled())
        ok = true;
    return log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(kLoggerName));
}

} // namespace tqm_public
