// Windows: each new folder and file gets a protected DACL of its own, so
// that nothing is inherited from the folder it is made in: one entry for
// the owner (the process's user) and, with OwnerAndGroup, one for the
// administrators, who stand for the station's other accounts there.
#include "pub_utility_api/COwnerOnlyFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <io.h>
#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <vector>

namespace tqm_public {

namespace {

// Creates folders and files whose protected DACL names the process's user and, on request, the
// administrators; puts that DACL on a file already open; and tells whether a path's DACL lets
// other accounts read. The three writers each build a COwnerOnlyDescriptor and give up unless
// isValid() holds. makeFolder and makeFile pass its attributes() to the creating call, so what
// they make never exists with a wider DACL, while restrictOpenFile needs just acl(). othersMayRead
// goes the other way and walks an existing DACL, answering true when that of an existing path
// cannot be read. The SID helpers report failure as an empty vector.
struct LocalFreer
{
    void operator()(void *p) const { LocalFree(p); }
};

// The process's user SID, copied out of its token.
std::vector<BYTE> currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // Without a buffer this call only stores the needed byte count in size; if it stays 0, the
    // copy below is skipped.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
        // User.Sid points into buffer, which ends with this function, so the bytes themselves are
        // copied out.
        sid.resize(GetLengthSid(user));
        if (!CopySid(DWORD(sid.size()), sid.data(), user))
            sid.clear();
    }
    CloseHandle(token);
    return sid;
}

std::vector<BYTE> wellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    DWORD size = SECURITY_MAX_SID_SIZE;
    std::vector<BYTE> sid(size);
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return {};
    // The call has written the real length back to size. The administrators' SID has two
    // sub-authorities, so it takes 8 + 2 * 4 = 16 bytes.
    sid.resize(size);
    return sid;
}

// A security descriptor whose protected DACL allows full control to the
// owner (and the administrators); folders pass it on to what is made in
// them. It keeps its ACL alive as long as it lives.
class COwnerOnlyDescriptor
{
public:
    // Every early return leaves m_ok false. A SID that could not be found therefore invalidates
    // the whole descriptor instead of giving a DACL with an entry less.
    COwnerOnlyDescriptor(COwnerOnlyFiles::Access access, bool folder)
    {
        std::vector<std::vector<BYTE>> sids{currentUserSid()};
        if (access == COwnerOnlyFiles::Access::OwnerAndGroup)
            sids.push_back(wellKnownSid(WinBuiltinAdministratorsSid));
        DWORD aclSize = sizeof(ACL);
        for (const std::vector<BYTE> &sid : sids) {
            if (sid.empty())
                return;
            // ACCESS_ALLOWED_ACE already counts the SID's first DWORD as SidStart, so that is
            // taken off before the whole SID is added. A 28-byte user SID takes 12 - 4 + 28 = 36
            // bytes, 44 with the 8-byte ACL header; the administrators' 16-byte SID adds 24, which
            // makes 68.
            aclSize += DWORD(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid.size());
        }
        m_acl.resize(aclSize);
        ACL *acl = reinterpret_cast<ACL *>(m_acl.data());
        // Both flags are needed for a folder to hand the entry to files and to subfolders alike;
        // nothing is made below a file, so it gets none.
        const DWORD inherit = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
        if (!InitializeAcl(acl, aclSize, ACL_REVISION))
            return;
        for (std::vector<BYTE> &sid : sids) {
            if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, GENERIC_ALL, sid.data()))
                return;
        }
        // The descriptor stores pointers to this SID and to the ACL, not copies, so neither vector
        // may be resized or replaced from here on.
        m_owner = sids.front();
        m_ok = InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION)
               && SetSecurityDescriptorOwner(&m_descriptor, m_owner.data(), FALSE)
               && SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE)
               && SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }

    bool isValid() const { return m_ok; }
    PACL acl() { return reinterpret_cast<ACL *>(m_acl.data()); }

    // The result points into this object and may be used only while it lives. The FALSE keeps
    // child processes from inheriting the created handle.
    SECURITY_ATTRIBUTES *attributes()
    {
        m_attributes = {sizeof(SECURITY_ATTRIBUTES), &m_descriptor, FALSE};
        return &m_attributes;
    }

private:
    std::vector<BYTE> m_acl;
    std::vector<BYTE> m_owner;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_ok = false;
};

std::wstring nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

bool COwnerOnlyFiles::makeFolder(const std::string &path, Access access)
{
    COwnerOnlyDescriptor descriptor(access, true);
    if (!descriptor.isValid())
        return false;
    const QString clean = QDir::cleanPath(QDir(QString::fromStdString(path)).absolutePath());
    // Each missing folder from the top down, so that every one made here has
    // the DACL, not only the last.
    QStringList missing;
    // If C:/a exists and C:/a/b/c is asked for, this collects C:/a/b/c, then C:/a/b, and stops at
    // C:/a; prepending leaves the parent first, as creation needs it.
    for (QString folder = clean; !QFileInfo::exists(folder); folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
        // The parent of a root is the root itself, so for a drive that does not exist the loop
        // would never end without this.
        if (QFileInfo(folder).path() == folder)
            break;
    }
    for (const QString &folder : qAsConst(missing)) {
        // Another process may make the folder after the check above, so finding it there is no
        // failure. The isDir() test at the end still refuses a plain file of that name.
        if (!CreateDirectoryW(nativeName(folder).c_str(), descriptor.attributes())
            && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return QFileInfo(clean).isDir();
}

bool COwnerOnlyFiles::makeFile(const std::string &path, Access access)
{
    COwnerOnlyDescriptor descriptor(access, false);
    if (!descriptor.isValid())
        return false;
    // CREATE_NEW checks and creates in one step, so a file already there is neither opened nor
    // truncated.
    const HANDLE file = CreateFileW(nativeName(QString::fromStdString(path)).c_str(), GENERIC_WRITE, 0,
                                    descriptor.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that exists already counts as success and keeps its content and its DACL.
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS;
    return CloseHandle(file) != 0;
}

bool COwnerOnlyFiles::restrictOpenFile(int descriptor, Access access)
{
    COwnerOnlyDescriptor descriptorOfFile(access, false);
    // A bad descriptor gives -1, which is INVALID_HANDLE_VALUE. The handle still belongs to the
    // descriptor, so it is not closed here.
    const HANDLE file = HANDLE(_get_osfhandle(descriptor));
    if (!descriptorOfFile.isValid() || file == INVALID_HANDLE_VALUE)
        return false;
    // By its name: a handle opened for writing may not change the DACL.
    std::vector<wchar_t> name(MAX_PATH);
    DWORD length = GetFinalPathNameByHandleW(file, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
    // On success the length excludes the terminating null; when the buffer is too small it is the
    // size needed, null included. A path of 300 characters first gives 301, the buffer grows to
    // 302, and the second call gives 300.
    if (length >= name.size()) {
        name.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
    }
    // Checked again because the second call can fail too, or the file may have been renamed to a
    // longer path in between.
    if (length == 0 || length >= name.size())
        return false;
    // The protected flag also drops entries the file had inherited. Owner and group are not among
    // the flags, so they stay as they are.
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 descriptorOfFile.acl(), nullptr)
           == ERROR_SUCCESS;
}

bool COwnerOnlyFiles::othersMayRead(const std::string &path)
{
    PACL dacl = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD status = GetNamedSecurityInfoW(nativeName(QString::fromStdString(path)).c_str(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                               nullptr, &dacl, nullptr, &raw);
    // A path that does not exist has nothing to read, so it gives false; any other failure counts
    // as readable by others.
    if (status != ERROR_SUCCESS)
        return status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND;
    // owner and dacl point into this one block, so it has to outlive the loop below, and neither
    // of them is freed separately.
    const std::unique_ptr<void, LocalFreer> descriptor(raw);
    // No DACL at all lets everyone in.
    if (!dacl)
        return true;
    const std::vector<BYTE> admins = wellKnownSid(WinBuiltinAdministratorsSid);
    const std::vector<BYTE> system = wellKnownSid(WinLocalSystemSid);
    const DWORD readRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return true;
        const auto *header = static_cast<ACE_HEADER *>(entry);
        // A deny entry only takes rights away, and an inherit-only entry applies to children, not
        // to this path itself.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        // An entry that grants, say, only FILE_READ_ATTRIBUTES shares no bit with readRights and
        // does not count as reading.
        if (!(allowed->Mask & readRights))
            continue;
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        // A well-known SID that could not be built matches nothing, so its entry then counts as
        // someone else's.
        const bool trusted = EqualSid(sid, owner) || (!admins.empty() && EqualSid(sid, PSID(admins.data())))
                             || (!system.empty() && EqualSid(sid, PSID(system.data())));
        if (!trusted)
            return true;
    }
    return false;
}

} // namespace tqm_public
