#ifndef TQM_SERVICE_CPASSWORDPOLICY_H
#define TQM_SERVICE_CPASSWORDPOLICY_H

#include "perm_mng_service_export.h"

#include <QString>

#include <string>

namespace tqm_service {

class CPermProfile;

// What a new password must be, from the profile's settings: at least
// password_min_length and at most password_max_length characters, and not on
// the list in password_refused_file (one password a line, compared without
// regard to ASCII case). A list that is configured but cannot be read refuses
// every password: a policy that cannot be checked does not pass.
class PERM_MNG_SERVICE_EXPORT CPasswordPolicy
{
public:
    explicit CPasswordPolicy(const CPermProfile &profile);

    // Empty when password (UTF-8) may be set; otherwise why not, in words
    // for the administrator that never repeat the password.
    QString refusal(const std::string &password) const;

    // The number of characters (code points) of UTF-8 text.
    static int characters(const std::string &utf8);

private:
    bool onRefusedList(const std::string &password, QString &error) const;

    int m_minLength;
    int m_maxLength;
    QString m_refusedFile;
};

} // namespace tqm_service

#endif
