// bihost's scenario parser: any text either parses into known commands, or
// names the faulty line with a message.
#include "CScript.h"

#include <QByteArray>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QSet<QString> known = {
        QStringLiteral("identify"), QStringLiteral("cancel"), QStringLiteral("wait-signal"),
        QStringLiteral("login"),    QStringLiteral("check"),  QStringLiteral("session"),
        QStringLiteral("sleep"),    QStringLiteral("screenshot"), QStringLiteral("quit")};
    CScript script;
    if (!script.parse(QByteArray(reinterpret_cast<const char *>(data), int(size)))) {
        if (script.errorString().isEmpty() || script.errorLine() < 1)
            std::abort();
        return 0;
    }
    for (const CScript::Command &command : script.commands()) {
        if (!known.contains(command.name) || command.line < 1)
            std::abort();
    }
    return 0;
}
