#ifndef TQM_PUBLIC_CESCAPINGLAYOUT_H
#define TQM_PUBLIC_CESCAPINGLAYOUT_H

#include "pub_logger_api_export.h"

#include <log4cplus/layout.h>

namespace tqm_public {

// A pattern layout that writes the message through CPrintableText: control
// characters (C0 and C1), line separators and bidirectional controls become
// escapes, so that text taken from a user can never start a line of its own
// in the log nor reach a terminal that shows it as control sequences.
// Properties files name it "tqm_public::CEscapingLayout" and set
// ConversionPattern as for PatternLayout.
class PUB_LOGGER_API_EXPORT CEscapingLayout : public log4cplus::PatternLayout
{
public:
    explicit CEscapingLayout(const log4cplus::tstring &pattern);
    explicit CEscapingLayout(const log4cplus::helpers::Properties &properties);

    void formatAndAppend(log4cplus::tostream &output,
                         const log4cplus::spi::InternalLoggingEvent &event) override;

    static log4cplus::tstring escape(const log4cplus::tstring &message);
    static void registerFactory();
};

} // namespace tqm_public

#endif
