// The service's login inputs on a real SQLite store in a product home of its
// own: userLogin, checkUserPwd and getUserGroups with any name, password,
// group, session length and note. Whatever comes in, the answer is one of
// the documented codes, and no login or check succeeds without the user's
// password.
#include "perm_mng_api/CPermMngApi.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_password;
boost::shared_ptr<tqm_service::CPermMngApi> g_service;

bool permctl(const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(PERMCTL), args);
    p.write(input);
    p.closeWriteChannel();
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The store: alice with a random password in a group that may log in, two
// users who share a display name, a user with a Chinese login name.
bool makeStore()
{
    static QTemporaryDir home;
    if (!home.isValid() || !QDir(home.path()).mkpath(QStringLiteral("etc")))
        return false;
    qputenv("TQM_PRODUCT_HOME", QFile::encodeName(home.path()));
    QFile settings(home.filePath(QStringLiteral("etc/settings.ini")));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    // Short locks, so that the fuzzer sees locked and unlocked users alike.
    settings.write("[station]\nname=fuzz\n[perm_mng]\nlockout_failures=3\nlockout_seconds=1\n[log]\nenabled=false\n");
    settings.close();

    quint32 random[3];
    QRandomGenerator::system()->fillRange(random);
    g_password = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex().toStdString();
    const QByteArray line = QByteArray::fromStdString(g_password) + '\n';
    return permctl({QStringLiteral("init")})
        && permctl({QStringLiteral("add-group"), QStringLiteral("1"), QStringLiteral("ops"),
                    QStringLiteral("--permissions"), QStringLiteral("login")})
        && permctl({QStringLiteral("add-group"), QStringLiteral("2"), QStringLiteral("view")})
        && permctl({QStringLiteral("add-user"), QStringLiteral("alice"), QStringLiteral("--display"),
                    QStringLiteral("Alice A"), QStringLiteral("--password-stdin")},
                   line)
        && permctl({QStringLiteral("join"), QStringLiteral("alice"), QStringLiteral("1")})
        && permctl({QStringLiteral("join"), QStringLiteral("alice"), QStringLiteral("2")})
        && permctl({QStringLiteral("add-user"), QStringLiteral("bob"), QStringLiteral("--display"),
                    QStringLiteral("Twin"), QStringLiteral("--no-password")})
        && permctl({QStringLiteral("add-user"), QStringLiteral("carol"), QStringLiteral("--display"),
                    QStringLiteral("Twin"), QStringLiteral("--no-password")})
        && permctl({QStringLiteral("add-user"), QString::fromUtf8("张三"), QStringLiteral("--no-password")});
}

void require(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!makeStore()) {
        std::fputs("fuzz_service_login: cannot make the store\n", stderr);
        std::exit(1);
    }
    g_service = tqm_service::getPermMngInstance("base", true);
    if (!g_service || g_service->init() != 0) {
        std::fputs("fuzz_service_login: the service cannot open the store\n", stderr);
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QSet<int> loginCodes = {0, 1, 2, -1000, -1006, -1007, -1010, -1011, -1012, -1013, -1014};
    static const QSet<int> checkCodes = {0, -1000, -1006, -1007, -1010, -1011, -1012, -1013};
    static const QSet<int> groupCodes = {0, -1000, -1006, -1007};

    FuzzedDataProvider input(data, size);
    const int call = input.ConsumeIntegralInRange(0, 2);
    const int groupId = input.ConsumeIntegral<int>();
    const int minutes = input.ConsumeIntegral<int>();
    const bool verifyOnly = input.ConsumeBool();
    const std::string name = input.ConsumeRandomLengthString(1024);
    const std::string password = input.ConsumeRandomLengthString(5000);
    const std::string note = input.ConsumeRemainingBytesAsString();
    // The store is up all along: -1 would be a statement that failed on the input.
    switch (call) {
    case 0: {
        const int code = g_service->userLogin(name, password, groupId, minutes, note, verifyOnly);
        require(loginCodes.contains(code));
        require((code != 0 && code != 1 && code != 2) || password == g_password);
        break;
    }
    case 1: {
        const int code = g_service->checkUserPwd(name, password);
        require(checkCodes.contains(code));
        require(code != 0 || password == g_password);
        break;
    }
    default: {
        std::vector<tqm_service::SUsergIdName> groups;
        const int code = g_service->getUserGroups(name, groups);
        require(groupCodes.contains(code));
        break;
    }
    }
    return 0;
}
