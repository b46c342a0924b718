/*
 * Each event is copied with its message escaped, and the copy goes to log4cplus's PatternLayout,
 * so the pattern still shapes the line. The layout is built from a pattern given in code or from a
 * configuration's properties. The second way needs registerFactory to run before the configurator,
 * which finds the layout by its registered name.
 */
#include "pub_logger_api/CEscapingLayout.h"
#include "pub_utility_api/CPrintableText.h"

#include <log4cplus/spi/factory.h>
#include <log4cplus/spi/loggingevent.h>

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
    // Messages are in the station's local 8-bit code page, as the callers
    // write them.
    return LOG4CPLUS_STRING_TO_TSTRING(CPrintableText::escape(
        LOG4CPLUS_TSTRING_TO_STRING(message), CPrintableText::Encoding::Local8Bit));
}

void CEscapingLayout::formatAndAppend(log4cplus::tostream &output,
                                      const log4cplus::spi::InternalLoggingEvent &event)
{
    // The event comes in const, so a new one is built; logger, level, thread, time and source
    // position carry over unchanged.
    const log4cplus::spi::InternalLoggingEvent escaped(
        event.getLoggerName(), event.getLogLevel(), event.getNDC(), event.getMDCCopy(),
        escape(event.getMessage()), event.getThread(), event.getThread2(),
        event.getTimestamp(), event.getFile(), event.getLine(), event.getFunction());
    log4cplus::PatternLayout::formatAndAppend(output, escaped);
}

void CEscapingLayout::registerFactory()
{
    // The static's initialiser runs once, so repeated calls register nothing twice.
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
