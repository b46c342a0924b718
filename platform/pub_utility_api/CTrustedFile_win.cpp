// Windows: a link is a reparse point; who may use a file is kept in ACLs,
// which the installer sets, so no owner is compared here.
#include "pub_utility_api/CTrustedFile.h"

#include <QString>

#include <algorithm>

#include <windows.h>

namespace tqm_public {

namespace {

// Applies the rules for a usable file to an open handle, and reads the content through that handle
// if they hold. Both public functions open the entry itself with openEntry and pass the handle to
// judge, whose empty result means that the file passed. problem() stops there and may hand back
// the file's identity; read() goes on with the same handle, so what was judged is what is read.
std::wstring wide(const std::string &path)
{
    return QString::fromStdString(path).toStdWString();
}

// Opens path itself, never what a reparse point leads to.
HANDLE openEntry(const std::string &path, DWORD access)
{
    // Backup semantics are needed to open a folder at all, so that judge can name it as one.
    // Sharing everything keeps this handle from blocking other programs that read, write or delete
    // the file.
    return ::CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
}

std::string judge(const std::string &path, HANDLE file, CTrustedFile::SIdentity *identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info))
        return path + ": its attributes cannot be read";
    // Tested before the folder bit, because a junction carries both and would otherwise be
    // reported as a plain folder.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return path + " is a link (reparse point), which is not followed: remove it";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return path + " is a folder, not a file";
    if (info.nNumberOfLinks > 1)
        return path + " has " + std::to_string(info.nNumberOfLinks)
            + " names (hard links), so it may be another file too: it is not used";
    // The cast comes before the shift, since a 32-bit value cannot be shifted by 32. High 1 and
    // low 2 give 0x100000002.
    if (identity)
        *identity = {info.dwVolumeSerialNumber,
                     (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return std::string();
}

} // namespace

std::string CTrustedFile::problem(const std::string &path, SIdentity *identity)
{
    // Reading the attributes is all that judge needs, so no access to the content is asked for.
    const HANDLE file = openEntry(path, FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A missing file is no problem and leaves identity unset; other errors are reported.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::string()
                                                                              : path + ": it cannot be opened";
    }
    const std::string why = judge(path, file, identity);
    ::CloseHandle(file);
    return why;
}

bool CTrustedFile::read(const std::string &path, std::size_t maxBytes, std::string &bytes, std::string &why)
{
    bytes.clear();
    const HANDLE file = openEntry(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        why = path + ": it cannot be opened";
        return false;
    }
    why = judge(path, file, nullptr);
    while (why.empty() && bytes.size() < maxBytes) {
        char buffer[4096];
        // The smaller value is at most 4096, so the cast to DWORD loses nothing however large
        // maxBytes is.
        const DWORD wanted = DWORD(std::min<std::size_t>(sizeof buffer, maxBytes - bytes.size()));
        DWORD got = 0;
        if (!::ReadFile(file, buffer, wanted, &got, nullptr))
            why = path + ": it cannot be read";
        // Zero bytes after a successful call mean the end of the file; after a failed one, why is
        // already set.
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::CloseHandle(file);
    // Bytes read before a failure are dropped, so false always comes with empty bytes.
    if (!why.empty())
        bytes.clear();
    return why.empty();
}

} // namespace tqm_public
