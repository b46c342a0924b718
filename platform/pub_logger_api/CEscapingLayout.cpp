#include "pub_logger_api/CEscapingLayout.h"

#include <log4cplus/spi/factory.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstdio>
#include <type_traits>

namespace tqm_public {

CEscapingLayout::CEscapingLayout(const log4cplus::tstring &pattern)
    : log4cplus::PatternLayout(pattern)
{
}

CEscapingLayout::CEscapingLayout(const log4cplus::helpers::Properties &properties)
    : log4cplus::PatternLayout(properties)
{
}

log4cplus::tstring CEscapingLayout::escape(const log4cplus::tstring &message)
{
    log4cplus::tstring out;
    out.reserve(message.size());
    for (const auto c : message) {
        const auto u = static_cast<unsigned long>(
            static_cast<std::make_unsigned_t<log4cplus::tchar>>(c));
        if (c == LOG4CPLUS_TEXT('\\')) {
            out += LOG4CPLUS_TEXT("\\\\");
        } else if (c == LOG4CPLUS_TEXT('\n')) {
            out += LOG4CPLUS_TEXT("\\n");
        } else if (c == LOG4CPLUS_TEXT('\r')) {
            out += LOG4CPLUS_TEXT("\\r");
        } else if (c == LOG4CPLUS_TEXT('\t')) {
            out += LOG4CPLUS_TEXT("\\t");
        } else if (u < 0x20 || u == 0x7f) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02lx", u);
            for (const char *p = buf; *p; ++p)
                out += static_cast<log4cplus::tchar>(*p);
        } else {
            out += c;
        }
    }
    return out;
}

void CEscapingLayout::formatAndAppend(log4cplus::tostream &output,
                                      const log4cplus::spi::InternalLoggingEvent &event)
{
    const log4cplus::spi::InternalLoggingEvent escaped(
        event.getLoggerName(), event.getLogLevel(), event.getNDC(), event.getMDCCopy(),
        escape(event.getMessage()), event.getThread(), event.getThread2(),
        event.getTimestamp(), event.getFile(), event.getLine(), event.getFunction());
    log4cplus::PatternLayout::formatAndAppend(output, escaped);
}

void CEscapingLayout::registerFactory()
{
    static const bool registered = [] {
        auto &reg = log4cplus::spi::getLayoutFactoryRegistry();
        reg.put(std::unique_ptr<log4cplus::spi::LayoutFactory>(
            new log4cplus::spi::FactoryTempl<CEscapingLayout, log4cplus::spi::LayoutFactory>(
                LOG4CPLUS_TEXT("tqm_public::CEscapingLayout"))));
        return true;
    }();
    (void)registered;
}

} // namespace tqm_public
