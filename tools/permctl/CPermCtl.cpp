#include "CPermCtl.h"

#include "CAuditVerbs.h"
#include "CGroupVerbs.h"
#include "CPasswordHasher.h"
#include "CPermStore.h"
#include "CStoreVerbs.h"
#include "CTerminal.h"
#include "CTerminalVerbs.h"
#include "CUserVerbs.h"

#include <sodium.h>

#include <QCommandLineParser>
#include <QDateTime>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

using tqm_service::CPasswordHasher;
using tqm_service::CPermProfile;
using tqm_service::CPermStore;
using tqm_service::SPermUser;

const CPermCtl::SOption CPermCtl::kPasswordStdin = {"password-stdin", nullptr,
                                "Read the password as the first line of standard input."};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Text from users and the audit trail may hold anything: control characters
// and bytes that are not UTF-8 are shown as \xNN, so one entry stays one line.
QString printable(const QByteArray &bytes)
{
    QString shown;
    QTextCodec::ConverterState state;
    const QString decoded = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0) {
        for (const QChar c : decoded) {
            if (c == QLatin1Char('\\'))
                shown += QLatin1String("\\\\");
            else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                shown += c;
        }
        return shown;
    }
    for (const char byte : bytes) {
        const uchar b = uchar(byte);
        if (b == '\\')
            shown += QLatin1String("\\\\");
        else if (b < 0x20 || b >= 0x7f)
            shown += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        else
            shown += QLatin1Char(char(b));
    }
    return shown;
}

QString timeText(qint64 seconds)
{
    return seconds ? QDateTime::fromSecsSinceEpoch(seconds).toString(Qt::ISODate) : QStringLiteral("-");
}

CPermCtl::CPermCtl() = default;
CPermCtl::~CPermCtl() = default;

const std::vector<CPermCtl::SVerb> &CPermCtl::verbs()
{
    static const std::vector<SVerb> table = [] {
        std::vector<SVerb> all;
        for (const std::vector<SVerb> *group : {&CStoreVerbs::verbs(), &CUserVerbs::verbs(), &CGroupVerbs::verbs(),
                                               &CAuditVerbs::verbs(), &CTerminalVerbs::verbs()})
            all.insert(all.end(), group->cbegin(), group->cend());
        return all;
    }();
    return table;
}

int CPermCtl::run(const QStringList &args)
{
    const QCommandLineOption profileOption(QStringLiteral("profile"),
                                           QStringLiteral("Service profile of the settings (default: base)."),
                                           QStringLiteral("NAME"), QLatin1String(CPermProfile::kBaseName));

    QCommandLineParser top;
    top.setApplicationDescription(QStringLiteral("Administers the permission store of the product home "
                                                 "(TQM_PRODUCT_HOME)."));
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help = top.addHelpOption();
    top.addOption(profileOption);
    top.addPositionalArgument(QStringLiteral("verb"), QStringLiteral("What to do; 'permctl VERB --help' tells more."),
                              QStringLiteral("VERB [ARGS]"));
    if (!top.parse(args))
        return fail(top.errorText(), 2);
    QString overview = top.helpText() + QStringLiteral("\nVerbs:\n");
    for (const SVerb &verb : verbs())
        overview += QStringLiteral("  %1 %2\n      %3\n")
                        .arg(QLatin1String(verb.name), QLatin1String(verb.syntax), QLatin1String(verb.summary));
    if (top.isSet(help)) {
        out() << overview;
        return 0;
    }
    const QStringList rest = top.positionalArguments();
    if (rest.isEmpty()) {
        err() << overview;
        return 2;
    }
    const SVerb *verb = nullptr;
    for (const SVerb &candidate : verbs()) {
        if (rest.first() == QLatin1String(candidate.name))
            verb = &candidate;
    }
    if (!verb)
        return fail(QStringLiteral("unknown verb '%1'; see permctl --help").arg(rest.first()), 2);

    QCommandLineParser p;
    p.setApplicationDescription(QLatin1String(verb->summary));
    const QCommandLineOption verbHelp = p.addHelpOption();
    p.addOption(profileOption);
    for (const CPermCtl::SOption &o : verb->options) {
        p.addOption(o.valueName ? QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description),
                                                     QLatin1String(o.valueName))
                                : QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description)));
    }
    p.addPositionalArgument(QLatin1String(verb->name), QLatin1String(verb->summary),
                            QStringLiteral("%1 %2").arg(QLatin1String(verb->name), QLatin1String(verb->syntax)));
    if (!p.parse(QStringList{args.first()} + rest))
        return fail(QStringLiteral("%1: %2").arg(QLatin1String(verb->name), p.errorText()), 2);
    if (p.isSet(verbHelp)) {
        out() << p.helpText();
        return 0;
    }
    const int count = p.positionalArguments().size() - 1;
    if (count < verb->minArgs || (verb->maxArgs >= 0 && count > verb->maxArgs))
        return fail(QStringLiteral("usage: permctl %1 %2")
                        .arg(QLatin1String(verb->name), QLatin1String(verb->syntax)),
                    2);

    m_profile = p.isSet(profileOption) ? p.value(profileOption) : top.value(profileOption);
    if (!CPermProfile::exists(m_profile))
        return fail(QStringLiteral("no service profile '%1' in the settings").arg(m_profile));
    if (!openStore())
        return storeFailed();
    return verb->handler(*this, p);
}

bool CPermCtl::openStore()
{
    m_store.reset(new CPermStore(m_profile, QStringLiteral("permctl")));
    return m_store->open();
}

int CPermCtl::fail(const QString &message, int code)
{
    err() << "permctl: " << message << '\n';
    err().flush();
    return code;
}

int CPermCtl::storeFailed()
{
    return fail(QStringLiteral("store of profile '%1': %2").arg(m_profile, m_store->lastError()));
}

bool CPermCtl::findUser(const QString &login, SPermUser &user)
{
    bool found = false;
    if (!m_store->userByLogin(login, found, user)) {
        storeFailed();
        return false;
    }
    if (!found)
        fail(QStringLiteral("no user '%1'").arg(login));
    return found;
}

bool CPermCtl::readPassword(bool fromStdin, std::string &password)
{
    if (fromStdin) {
        if (!CTerminal::readLine(password)) {
            fail(QStringLiteral("no password on standard input"));
            return false;
        }
    } else {
        if (!CTerminal::stdinIsTerminal()) {
            fail(QStringLiteral("standard input is not a terminal: use --password-stdin"));
            return false;
        }
        std::string again;
        const bool read = CTerminal::readHidden("Password: ", password)
            && CTerminal::readHidden("Password again: ", again);
        const bool same = read && again == password;
        sodium_memzero(&again[0], again.size());
        if (!same) {
            fail(read ? QStringLiteral("the passwords differ") : QStringLiteral("no password entered"));
            return false;
        }
    }
    if (password.empty()) {
        fail(QStringLiteral("the password is empty"));
        return false;
    }
    if (password.size() > CPasswordHasher::kMaxPasswordBytes) {
        fail(QStringLiteral("the password is longer than %1 bytes").arg(CPasswordHasher::kMaxPasswordBytes));
        return false;
    }
    return true;
}

bool CPermCtl::hashPassword(bool fromStdin, QByteArray &hash)
{
    std::string password;
    if (!readPassword(fromStdin, password))
        return false;
    const CPermProfile &profile = m_store->profile();
    hash = CPasswordHasher(profile.hashMemoryBytes, profile.hashIterations).hash(password);
    sodium_memzero(&password[0], password.size());
    if (hash.isEmpty()) {
        fail(QStringLiteral("the password could not be hashed"));
        return false;
    }
    return true;
}
