/*
 * Reads the owner and DACL of the pipe behind a connected socket, and the account of this process,
 * with SIDs as text so that they can be compared.
 */
#include "CPipeAccess.h"

#include <QLocalSocket>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace {

// Gives an empty string when there is no SID or it cannot be converted. Windows allocates the
// text, hence the LocalFree after the copy.
QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString out = QString::fromWCharArray(text);
    LocalFree(text);
    return out;
}

} // namespace

bool CPipeAccess::read(QLocalSocket &socket, QString &owner, bool &isProtected, QList<SEntry> &entries)
{
    // ownerSid and dacl point into descriptor, so that alone is freed, after the last use of both.
    PSID ownerSid = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(reinterpret_cast<HANDLE>(socket.socketDescriptor()), SE_KERNEL_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &ownerSid, nullptr, &dacl, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // Set when the DACL takes no inherited entries from a parent.
    isProtected = control & SE_DACL_PROTECTED;
    owner = sidText(ownerSid);
    entries.clear();
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        const auto *header = static_cast<ACE_HEADER *>(ace);
        SEntry entry;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Both kinds have the same layout: mask, then the SID.
            const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
            entry.allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
            entry.mask = allowed->Mask;
            entry.sid = sidText(const_cast<DWORD *>(&allowed->SidStart));
        }
        // An entry of another type is still listed, with an empty SID and a mask of 0.
        entries << entry;
    }
    LocalFree(descriptor);
    return true;
}

QString CPipeAccess::ownUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    DWORD bytes = 0;
    // This call only reports the size needed; the next one fills the buffer. The SID is reached
    // through a pointer in TOKEN_USER, so the buffer must live until sidText() has run.
    GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    std::vector<char> user(bytes ? bytes : 1);
    QString out;
    if (bytes && GetTokenInformation(token, TokenUser, user.data(), bytes, &bytes))
        out = sidText(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
    CloseHandle(token);
    return out;
}
