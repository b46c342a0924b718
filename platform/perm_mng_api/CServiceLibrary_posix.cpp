// POSIX: dladdr names the file that holds this function; the service is
// loaded through a descriptor of the file that was checked (Linux's
// /proc/self/fd), so a file swapped in under its name is never run.
#include "CServiceLibrary.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tqm_service {

QString CServiceLibrary::ownFolder()
{
    Dl_info info;
    if (::dladdr(reinterpret_cast<void *>(&CServiceLibrary::ownFolder), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

FCreateEmbeddedService CServiceLibrary::loadChecked(const QString &file,
                                                    const tqm_public::CTrustedFile::SIdentity &checked, QString *why)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_dev) != checked.device
        || static_cast<unsigned long long>(st.st_ino) != checked.file) {
        ::close(fd);
        *why = QStringLiteral("%1 was replaced while it was checked: it is not used").arg(file);
        return nullptr;
    }
    // The loader maps the open file, whatever the name leads to by now; a
    // library already loaded from it (a program that links the service) is
    // the same object. Lazy binding, as QLibrary's: both libraries are built
    // together, and resolving every symbol first costs a host some 0.4 ms.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    void *const handle = ::dlopen(byDescriptor.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ::close(fd);
    if (!handle) {
        const char *const error = ::dlerror();
        *why = QStringLiteral("%1 cannot be loaded: %2").arg(file, QString::fromLocal8Bit(error ? error : "unknown error"));
        return nullptr;
    }
    void *const entry = ::dlsym(handle, kCreateEmbeddedService);
    if (!entry) {
        *why = QStringLiteral("%1 has no %2").arg(file, QLatin1String(kCreateEmbeddedService));
        return nullptr;
    }
    return reinterpret_cast<FCreateEmbeddedService>(entry);
}

} // namespace tqm_service
