// Windows: the daemon's named pipe, made here rather than by QLocalServer,
// whose only choices are a DACL for the daemon's own account and primary
// group or one for everyone. Each connected instance is handed over as a
// QLocalSocket, as QLocalServer does.
#include "CPermListener.h"

#include "CSystemAccount.h"

#include <QLocalSocket>
#include <QWinEventNotifier>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <list>
#include <vector>

namespace tqm_service {

namespace {

// What a role group's member may do with the pipe: read and write it and
// its attributes, and read its DACL. Not FILE_CREATE_PIPE_INSTANCE (the same bit
// as FILE_APPEND_DATA, part of FILE_GENERIC_WRITE): with it a member could
// serve further instances of the pipe and take other clients' calls.
constexpr DWORD kClientAccess = (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~FILE_CREATE_PIPE_INSTANCE;
// Instances waiting for a client at any time.
constexpr int kWaiting = 4;
constexpr DWORD kBufferBytes = 64 * 1024;

QString systemError(DWORD code)
{
    return QStringLiteral("error %1").arg(code);
}

// One instance of the pipe waiting for its client.
struct SPipeInstance
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped {};
    bool connected = false; // a client came before ConnectNamedPipe
    QWinEventNotifier *notifier = nullptr;
};

// Adds an entry granting access to each of sids to object's DACL.
bool grant(HANDLE object, DWORD access, const std::vector<std::vector<BYTE>> &sids)
{
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old,
                                   nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return false;
    }
    std::vector<EXPLICIT_ACCESSW> entries;
    for (const auto &sid : sids) {
        EXPLICIT_ACCESSW entry {};
        entry.grfAccessPermissions = access;
        entry.grfAccessMode = GRANT_ACCESS;
        entry.grfInheritance = NO_INHERITANCE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
        entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(const_cast<BYTE *>(sid.data()));
        entries.push_back(entry);
    }
    PACL updated = nullptr;
    result = SetEntriesInAclW(ULONG(entries.size()), entries.data(), old, &updated);
    if (result == ERROR_SUCCESS)
        result = SetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, updated,
                                 nullptr);
    LocalFree(updated);
    LocalFree(descriptor);
    SetLastError(result);
    return result == ERROR_SUCCESS;
}

// A client reads who serves the pipe from this process's token
// (CServerAccount_win.cpp) before it sends anything. A process of another
// account, a service's above all, lets no one but its own account and the
// administrators open it or its token: the role groups may query the
// process's basic information and read the token, nothing else.
bool letClientsSeeTheServer(const std::vector<std::vector<BYTE>> &groups, QString &error)
{
    HANDLE token = nullptr;
    bool ok = OpenProcessToken(GetCurrentProcess(), READ_CONTROL | WRITE_DAC, &token);
    ok = ok && grant(GetCurrentProcess(), PROCESS_QUERY_LIMITED_INFORMATION, groups)
        && grant(token, TOKEN_QUERY, groups);
    const DWORD code = GetLastError();
    if (token)
        CloseHandle(token);
    if (!ok)
        error = QStringLiteral("the role groups cannot be given the right to read who serves the pipe (%1)")
                    .arg(systemError(code));
    return ok;
}

} // namespace

struct CPermListener::SPrivate
{
    explicit SPrivate(CPermListener *owner)
        : q(owner)
    {
    }

    CPermListener *const q;
    QStringList clientGroups;
    std::wstring name; // empty while not listening
    std::vector<std::vector<BYTE>> sids; // the DACL's: its own account's, then the groups'
    std::vector<char> acl;
    SECURITY_DESCRIPTOR descriptor {};
    bool first = true;
    std::list<SPipeInstance> waiting;
    std::list<QLocalSocket *> pending;

    bool makeDescriptor(QString &error);
    bool addInstance(QString &error);
    void signalled(SPipeInstance *instance);
    void release(SPipeInstance &instance, bool closePipe);
};

bool CPermListener::SPrivate::makeDescriptor(QString &error)
{
    sids.clear();
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = QStringLiteral("the daemon's own token cannot be read (%1)").arg(systemError(GetLastError()));
        return false;
    }
    std::vector<char> user;
    const bool haveUser = CSystemAccount::tokenInformation(token, TokenUser, user);
    CloseHandle(token);
    if (!haveUser) {
        error = QStringLiteral("the daemon's own account cannot be read");
        return false;
    }
    const auto copy = [this](PSID sid) {
        const BYTE *bytes = static_cast<const BYTE *>(sid);
        sids.emplace_back(bytes, bytes + GetLengthSid(sid));
    };
    copy(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
    for (const QString &group : qAsConst(clientGroups)) {
        PSID sid = nullptr;
        if (!ConvertStringSidToSidW(reinterpret_cast<const wchar_t *>(group.utf16()), &sid))
            continue;
        copy(sid);
        LocalFree(sid);
    }
    DWORD size = sizeof(ACL);
    for (const auto &sid : sids)
        size += DWORD(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid.size());
    acl.assign(size, 0);
    auto *list = reinterpret_cast<PACL>(acl.data());
    bool ok = InitializeAcl(list, size, ACL_REVISION);
    for (std::size_t i = 0; ok && i < sids.size(); ++i)
        ok = AddAccessAllowedAce(list, ACL_REVISION, i == 0 ? FILE_ALL_ACCESS : kClientAccess, sids[i].data());
    // Protected: nothing is inherited, and the owner is the daemon's account.
    ok = ok && InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)
        && SetSecurityDescriptorOwner(&descriptor, sids[0].data(), FALSE)
        && SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE)
        && SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    if (!ok)
        error = QStringLiteral("the pipe's DACL cannot be made (%1)").arg(systemError(GetLastError()));
    return ok;
}

bool CPermListener::SPrivate::addInstance(QString &error)
{
    SECURITY_ATTRIBUTES attributes {sizeof attributes, &descriptor, FALSE};
    // The first instance: no other process may have made the pipe before.
    const DWORD mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const HANDLE pipe = CreateNamedPipeW(name.c_str(), mode,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &attributes);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = code == ERROR_ACCESS_DENIED && first ? QStringLiteral("the pipe is held by another process")
                                                     : QStringLiteral("the pipe cannot be made (%1)").arg(systemError(code));
        return false;
    }
    first = false;
    waiting.emplace_back();
    SPipeInstance &instance = waiting.back();
    instance.pipe = pipe;
    instance.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    instance.overlapped.hEvent = instance.event;
    instance.notifier = new QWinEventNotifier(instance.event, q);
    SPipeInstance *const self = &instance;
    QObject::connect(instance.notifier, &QWinEventNotifier::activated, q, [this, self] { signalled(self); });
    if (!ConnectNamedPipe(pipe, &instance.overlapped)) {
        const DWORD code = GetLastError();
        // A client that came between the two calls.
        if (code == ERROR_PIPE_CONNECTED) {
            instance.connected = true;
            SetEvent(instance.event);
        } else if (code != ERROR_IO_PENDING) {
            release(instance, true);
            waiting.pop_back();
            error = QStringLiteral("the pipe cannot wait for clients (%1)").arg(systemError(code));
            return false;
        }
    }
    return true;
}

void CPermListener::SPrivate::signalled(SPipeInstance *instance)
{
    DWORD transferred = 0;
    const bool connected =
        instance->connected || GetOverlappedResult(instance->pipe, &instance->overlapped, &transferred, FALSE);
    if (!connected && GetLastError() == ERROR_IO_INCOMPLETE)
        return;
    if (connected) {
        auto *socket = new QLocalSocket(q);
        socket->setSocketDescriptor(qintptr(instance->pipe), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
        pending.push_back(socket);
    }
    // An instance whose client went before it was taken is closed.
    release(*instance, !connected);
    waiting.remove_if([instance](const SPipeInstance &i) { return &i == instance; });
    // Another instance waits in its place; one that cannot be made now is
    // tried again with the next client.
    QString ignored;
    while (!name.empty() && waiting.size() < std::size_t(kWaiting) && addInstance(ignored)) {
    }
    if (connected)
        emit q->newConnection();
}

void CPermListener::SPrivate::release(SPipeInstance &instance, bool closePipe)
{
    // Disabled first: the notifier must not watch an event being closed.
    instance.notifier->setEnabled(false);
    instance.notifier->deleteLater();
    CloseHandle(instance.event);
    if (closePipe)
        CloseHandle(instance.pipe);
}

CPermListener::CPermListener(const QStringList &clientGroups, QObject *parent)
    : QObject(parent)
    , d(new SPrivate(this))
{
    d->clientGroups = clientGroups;
}

CPermListener::~CPermListener()
{
    close();
}

bool CPermListener::listen(const QString &name, QString &error)
{
    const QString prefix = QStringLiteral("\\\\.\\pipe\\");
    d->name = (name.startsWith(prefix) ? name : prefix + name).toStdWString();
    d->first = true;
    if (!d->makeDescriptor(error)
        || !letClientsSeeTheServer({d->sids.begin() + 1, d->sids.end()}, error)) {
        d->name.clear();
        return false;
    }
    for (int i = 0; i < kWaiting; ++i) {
        if (!d->addInstance(error)) {
            close();
            return false;
        }
    }
    return true;
}

void CPermListener::close()
{
    for (SPipeInstance &instance : d->waiting)
        d->release(instance, true);
    d->waiting.clear();
    for (QLocalSocket *socket : d->pending)
        socket->deleteLater();
    d->pending.clear();
    d->name.clear();
}

QLocalSocket *CPermListener::nextPendingConnection()
{
    if (d->pending.empty())
        return nullptr;
    QLocalSocket *socket = d->pending.front();
    d->pending.pop_front();
    return socket;
}

} // namespace tqm_service
