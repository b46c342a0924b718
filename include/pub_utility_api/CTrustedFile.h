#ifndef TQM_PUBLIC_CTRUSTEDFILE_H
#define TQM_PUBLIC_CTRUSTEDFILE_H

#include "pub_utility_api_export.h"

#include <cstddef>
#include <string>

namespace tqm_public {

// A file that the process relies on (a store and its journals, the
// settings, a secret) is used only when it is a regular file of one name,
// reached without a symbolic link, that belongs to this account, to the
// administrator (root) or to the owner of its folder: a link or a file that
// another account planted in a folder it may write is refused, also when
// the administrator runs the program. Paths are UTF-8; the texts name the
// path and what was found there.
class PUB_UTILITY_API_EXPORT CTrustedFile
{
public:
    // Which file a path names, to tell whether it was replaced meanwhile.
    struct SIdentity
    {
        unsigned long long device = 0;
        unsigned long long file = 0;
        bool operator==(const SIdentity &other) const { return device == other.device && file == other.file; }
        bool operator!=(const SIdentity &other) const { return !(*this == other); }
    };

    // Empty when there is no file at path or it may be used (then identity,
    // when asked, says which it is); otherwise why it may not.
    static std::string problem(const std::string &path, SIdentity *identity = nullptr);
    // Reads at most maxBytes of path, opened without following a link and
    // checked as problem() does on what was opened. False with why.
    static bool read(const std::string &path, std::size_t maxBytes, std::string &bytes, std::string &why);
};

} // namespace tqm_public

#endif
