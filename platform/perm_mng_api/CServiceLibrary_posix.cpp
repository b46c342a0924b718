// POSIX: dladdr names the file that holds this function.
#include "CServiceLibrary.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace tqm_service {

QString CServiceLibrary::ownFolder()
{
    Dl_info info;
    if (::dladdr(reinterpret_cast<void *>(&CServiceLibrary::ownFolder), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

} // namespace tqm_service
