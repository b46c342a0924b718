// Windows: the module that holds this function is perm_mng_api.dll.
#include "CServiceLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

#include <windows.h>

namespace tqm_service {

QString CServiceLibrary::ownFolder()
{
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&CServiceLibrary::ownFolder), &module))
        return QString();
    // The longest path Windows knows.
    std::vector<wchar_t> name(32768);
    const DWORD length = ::GetModuleFileNameW(module, name.data(), DWORD(name.size()));
    if (length == 0 || length >= name.size())
        return QString();
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(name.data(), int(length)))).absolutePath();
}

} // namespace tqm_service
