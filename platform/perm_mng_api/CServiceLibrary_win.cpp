// Windows: the module that holds this function is perm_mng_api.dll. The
// service is loaded while a handle of the checked file, shared for reading
// only, keeps anyone from writing, renaming or deleting it.
#include "CServiceLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

#include <windows.h>

namespace tqm_service {

namespace {

// Call it right after the failing call: later Windows calls may overwrite the thread's error code.
QString lastError()
{
    return QStringLiteral("Windows error %1").arg(::GetLastError());
}

} // namespace

QString CServiceLibrary::ownFolder()
{
    HMODULE module = nullptr;
    // The function's address selects the module that contains it, whatever program hosts it. The
    // unchanged reference count means there is nothing to release.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&CServiceLibrary::ownFolder), &module))
        return QString();
    // The longest path Windows knows.
    std::vector<wchar_t> name(32768);
    const DWORD length = ::GetModuleFileNameW(module, name.data(), DWORD(name.size()));
    // A name that does not fit fills the buffer and returns its size, so 32768 is refused as well
    // as 0.
    if (length == 0 || length >= name.size())
        return QString();
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(name.data(), int(length)))).absolutePath();
}

FCreateEmbeddedService CServiceLibrary::loadChecked(const QString &file,
                                                    const tqm_public::CTrustedFile::SIdentity &checked, QString *why)
{
    const std::wstring native = QDir::toNativeSeparators(file).toStdWString();
    // A link is opened itself, not followed, so one put in the file's place shows another identity
    // below.
    const HANDLE held = ::CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        *why = QStringLiteral("%1: %2").arg(file, lastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // The file index comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    const bool same = ::GetFileInformationByHandle(held, &info)
        && info.dwVolumeSerialNumber == checked.device
        && ((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == checked.file;
    HMODULE module = nullptr;
    // The altered search path looks for dependencies in the library's own folder rather than the
    // host program's. It needs an absolute path, which ownFolder supplies.
    if (same)
        module = ::LoadLibraryExW(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Read before CloseHandle can change the error code; used only when the load was tried and
    // failed.
    const QString loadError = lastError();
    ::CloseHandle(held);
    if (!same) {
        *why = QStringLiteral("%1 was replaced while it was checked: it is not used").arg(file);
        return nullptr;
    }
    if (!module) {
        *why = QStringLiteral("%1 cannot be loaded: %2").arg(file, loadError);
        return nullptr;
    }
    const FARPROC entry = ::GetProcAddress(module, kCreateEmbeddedService);
    if (!entry) {
        *why = QStringLiteral("%1 has no %2").arg(file, QLatin1String(kCreateEmbeddedService));
        return nullptr;
    }
    return reinterpret_cast<FCreateEmbeddedService>(reinterpret_cast<void *>(entry));
}

} // namespace tqm_service
