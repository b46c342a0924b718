// Windows: the local security authority's account names and SIDs.
#include "CSystemAccount.h"

#include <sddl.h>

namespace tqm_service {

namespace {

// account's SID as text, with the kind the system gives it; a SID given as
// text is taken as it is, with use left unset.
QString lookUp(const QString &account, SID_NAME_USE *use)
{
    PSID given = nullptr;
    if (account.startsWith(QLatin1String("S-1-"), Qt::CaseInsensitive)
        && ConvertStringSidToSidW(reinterpret_cast<const wchar_t *>(account.utf16()), &given)) {
        const QString sid = CSystemAccount::sidText(given);
        LocalFree(given);
        return sid;
    }
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    wchar_t domain[256];
    DWORD domainLength = 256;
    SID_NAME_USE kind;
    if (!LookupAccountNameW(nullptr, reinterpret_cast<const wchar_t *>(account.utf16()), buffer, &size, domain,
                            &domainLength, &kind))
        return QString();
    if (use)
        *use = kind;
    return CSystemAccount::sidText(buffer);
}

} // namespace

QString CSystemAccount::nameOf(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return QString();
    const QString account = QString::fromWCharArray(name, int(nameLength));
    return domainLength == 0 ? account : QString::fromWCharArray(domain, int(domainLength)) + QLatin1Char('\\') + account;
}

QString CSystemAccount::sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString out = QString::fromWCharArray(text);
    LocalFree(text);
    return out;
}

QString CSystemAccount::sidOf(const QString &account)
{
    // A service's virtual account ("NT SERVICE\name") comes as a well-known
    // group; a group's SID is never a token's user, so no kind is refused here.
    return account.isEmpty() ? QString() : lookUp(account, nullptr);
}

QString CSystemAccount::groupSidOf(const QString &name)
{
    // A user's name is no group: its SID never comes as one.
    SID_NAME_USE use = SidTypeGroup;
    const QString sid = lookUp(name, &use);
    return use == SidTypeGroup || use == SidTypeAlias || use == SidTypeWellKnownGroup ? sid : QString();
}

bool CSystemAccount::tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<char> &out)
{
    DWORD bytes = 0;
    GetTokenInformation(token, kind, nullptr, 0, &bytes);
    if (bytes == 0)
        return false;
    out.resize(bytes);
    return GetTokenInformation(token, kind, out.data(), bytes, &bytes) != 0;
}

} // namespace tqm_service
