#ifndef TQM_PUBLIC_CPRINTABLETEXT_H
#define TQM_PUBLIC_CPRINTABLETEXT_H

#include "pub_utility_api_export.h"

#include <string>

namespace tqm_public {

// Text from users and stores made fit for a terminal or a log line: nothing
// in it can start a line, move the cursor, send a control sequence or turn
// the reading direction. Escaped are the C0 controls and DEL (\n, \r, \t,
// \xNN), the C1 controls U+0080..U+009F, the line and paragraph separators
// U+2028/U+2029 and the bidirectional controls U+202A..U+202E and
// U+2066..U+2069 (\uNNNN), and the backslash itself (\\). Bytes that do not
// decode in their encoding are all shown as \xNN from 0x7F up.
class PUB_UTILITY_API_EXPORT CPrintableText
{
public:
    enum class Encoding { Utf8, Local8Bit };

    // bytes in encoding; the result is in the same encoding.
    static std::string escape(const std::string &bytes, Encoding encoding);
};

} // namespace tqm_public

#endif
