/*
 * Takes one permctl command line from parsing to exit code, in the caller's own process or inside
 * the permission daemon. run() parses the general options, finds the verb in the table, parses
 * again with the verb's options, then either sends the call to the daemon or calls the handler.
 * The other methods serve handlers: they ask, read passwords, change the store with an audit row
 * and print. m_store, m_profile and m_actor must be set before a handler starts. A daemon run
 * keeps its input in m_daemonRun, and thread-local streams catch its output.
 */
#include "CPermCtl.h"

#include "CAuditTrail.h"
#include "CAuditVerbs.h"
#include "CDaemonVerbs.h"
#include "CFaceSource.h"
#include "CFaceTemplates.h"
#ifdef PERMCTL_FACE_VERBS
#  include "CFaceVerbs.h"
#endif
#include "CGroupVerbs.h"
#include "CImportVerbs.h"
#include "COsUser.h"
#include "CPasswordHasher.h"
#include "CPasswordPolicy.h"
#include "CPermStore.h"
#include "CPermTransport.h"
#include "CSessionVerbs.h"
#include "CStoreVerbs.h"
#include "CTerminal.h"
#include "CTerminalVerbs.h"
#include "CUserVerbs.h"

#include "pub_utility_api/CPrintableText.h"

#include <sodium.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <atomic>

using tqm_service::CAuditTrail;
using tqm_service::CPasswordHasher;
using tqm_service::CPasswordPolicy;
using tqm_service::CPermProfile;
using tqm_service::CPermStore;
using tqm_service::SPermUser;

// The name also serves as a mark: sendToDaemon takes a verb that lists this option for one that
// sets a password, and reads the password before sending.
const CPermCtl::SOption CPermCtl::kPasswordStdin = {"password-stdin", nullptr,
                                "Read the password as the first line of standard input."};
const CPermCtl::SOption CPermCtl::kJson = {"json", nullptr, "Print JSON instead of tab-separated text."};
const CPermCtl::SOption CPermCtl::kYes = {"yes", nullptr,
                                          "Do it without asking (needed when standard input is not a terminal)."};

namespace {

// A run in the daemon prints into its own text, on the worker's thread.
thread_local QTextStream *t_out = nullptr;
thread_local QTextStream *t_err = nullptr;

} // namespace

// During a daemon run this is the run's own text, otherwise standard output. The pointer is looked
// up at each call, so a reference must not be kept beyond the run.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return t_out ? *t_out : stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return t_err ? *t_err : stream;
}

// Text from users and the audit trail may hold anything: it is shown escaped,
// so one entry stays one line and sends the terminal no control sequence.
QString printable(const QByteArray &bytes)
{
    return QString::fromStdString(
        tqm_public::CPrintableText::escape(bytes.toStdString(), tqm_public::CPrintableText::Encoding::Utf8));
}

namespace {

// Qt writes a local time without its offset: as a time at a fixed offset it
// comes with it, +00:00 included, so that text never passes for UTC's Z.
QDateTime withOffset(const QDateTime &local)
{
    return local.toOffsetFromUtc(local.offsetFromUtc());
}

} // namespace

// Zero stands for "no time" and prints as "-". 1700000000 prints as 2023-11-14T23:13:20+01:00
// where the local zone is one hour ahead of UTC.
QString timeText(qint64 seconds)
{
    return seconds ? withOffset(QDateTime::fromSecsSinceEpoch(seconds)).toString(Qt::ISODate) : QStringLiteral("-");
}

// Unlike timeText this has no case for zero: 0 prints as the start of 1970.
QString timeTextMs(qint64 milliseconds)
{
    return withOffset(QDateTime::fromMSecsSinceEpoch(milliseconds)).toString(Qt::ISODateWithMs);
}

// JSON gets UTC where the text form gets local time: 1700000000 becomes 2023-11-14T22:13:20Z, and
// 0 becomes null.
QJsonValue jsonTime(qint64 seconds)
{
    return seconds ? QJsonValue(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate))
                   : QJsonValue(QJsonValue::Null);
}

QJsonValue jsonBytes(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    const QString decoded = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // invalidChars counts malformed sequences, remainingChars bytes of a character cut off at the
    // end. Either one means the bytes are not whole UTF-8, and the escaped form is used so that no
    // byte is silently replaced.
    return state.invalidChars == 0 && state.remainingChars == 0 ? decoded : printable(bytes);
}

namespace {

// Characters that JSON may carry raw but that a terminal acts on or that
// reorder or break the lines shown.
bool needsJsonEscape(ushort c)
{
    // The ranges are the C1 controls, the line and paragraph separators, and the bidirectional
    // embeddings, overrides and isolates. Characters below 0x20 stay out: inside strings the JSON
    // writer has escaped them already, and outside them the line feeds belong to the layout.
    return (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

// Gives a JSON value as one line of text, calling itself for the items of arrays and objects. An
// empty array shows as "-" like null, while an empty string stays empty.
QString fieldText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("-");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    case QJsonValue::Double:
        // With 15 digits a count of seconds such as 1700000000 keeps its digits; the default of 6
        // would print 1.7e+09.
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::String:
        return printable(value.toString().toUtf8());
    case QJsonValue::Array: {
        QStringList items;
        for (const QJsonValue &item : value.toArray())
            items << fieldText(item);
        return items.isEmpty() ? QStringLiteral("-") : items.join(QStringLiteral(", "));
    }
    case QJsonValue::Object: {
        QStringList items;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            items << it.key() + QLatin1Char('=') + fieldText(it.value());
        return items.join(QLatin1Char(' '));
    }
    }
    return QString();
}

} // namespace

CPermCtl::CPermCtl() = default;
CPermCtl::~CPermCtl() = default;

const std::vector<CPermCtl::SVerb> &CPermCtl::verbs()
{
    // Built on the first call and kept for the life of the process, so the pointer to a verb that
    // run() holds stays valid. The order of the groups is the order of the verbs in the help.
    static const std::vector<SVerb> table = [] {
        std::vector<SVerb> all;
        std::vector<const std::vector<SVerb> *> groups = {&CStoreVerbs::verbs(),   &CUserVerbs::verbs(),
                                                          &CGroupVerbs::verbs(),   &CImportVerbs::verbs(),
                                                          &CSessionVerbs::verbs(), &CAuditVerbs::verbs(),
                                                          &CTerminalVerbs::verbs()};
#ifdef PERMCTL_FACE_VERBS
        groups.push_back(&CFaceVerbs::verbs());
#endif
        for (const std::vector<SVerb> *group : groups)
            all.insert(all.end(), group->cbegin(), group->cend());
        return all;
    }();
    return table;
}

// Lets an option be given with or without a value, which QCommandLineParser does not know: it
// would take the next argument as the value, or fail at the end of the line. A bare option gets
// "=" appended and so an empty value. For such an option x, "--x --json" becomes "--x= --json",
// while "--x 5" stays as it is.
QStringList CPermCtl::withOptionalValues(const std::vector<SOption> &options, const QStringList &args)
{
    QStringList given;
    bool optionsEnd = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        optionsEnd = optionsEnd || arg == QLatin1String("--");
        const bool bare = !optionsEnd && std::any_of(options.cbegin(), options.cend(), [&arg](const SOption &o) {
            return o.optionalValue && arg == QLatin1String("--") + QLatin1String(o.name);
        });
        // A following argument with a leading dash counts as the next option, so a value such as
        // -7d must be written with "=": "--x -7d" would become "--x=" and a separate -7d.
        const bool valueFollows = i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1Char('-'));
        given << (bare && !valueFollows ? arg + QLatin1Char('=') : arg);
    }
    return given;
}

int CPermCtl::run(const QStringList &args)
{
    const QCommandLineOption profileOption(QStringLiteral("profile"),
                                           QStringLiteral("Service profile of the settings (default: base)."),
                                           QStringLiteral("NAME"), QLatin1String(CPermProfile::kBaseName));

    QCommandLineParser top;
    top.setApplicationDescription(QStringLiteral("Administers the permission store of the product home "
                                                 "(TQM_PRODUCT_HOME)."));
    // Parsing of options stops at the verb, so the verb's own options reach the second parser
    // instead of failing here as unknown.
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help = top.addHelpOption();
    const QCommandLineOption version = top.addVersionOption();
    top.addOption(profileOption);
    top.addPositionalArgument(QStringLiteral("verb"), QStringLiteral("What to do; 'permctl VERB --help' tells more."),
                              QStringLiteral("VERB [ARGS]"));
    // parse() only reports an error, whereas process() would print and end the process, which in a
    // daemon run would be the daemon.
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
    if (top.isSet(version)) {
        out() << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion() << '\n';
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
    QString description = QLatin1String(verb->summary);
    if (verb->example)
        description += QStringLiteral("\n\nExample:\n  %1").arg(QLatin1String(verb->example));
    p.setApplicationDescription(description);
    const QCommandLineOption verbHelp = p.addHelpOption();
    p.addOption(profileOption);
    for (const CPermCtl::SOption &o : verb->options) {
        p.addOption(o.valueName ? QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description),
                                                     QLatin1String(o.valueName))
                                : QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description)));
    }
    p.addPositionalArgument(QLatin1String(verb->name), QLatin1String(verb->summary),
                            QStringLiteral("%1 %2").arg(QLatin1String(verb->name), QLatin1String(verb->syntax)));
    // The parser skips the first argument as the program's name, so it is put back in front of the
    // verb and its arguments.
    if (!p.parse(QStringList{args.first()} + withOptionalValues(verb->options, rest)))
        return fail(QStringLiteral("%1: %2").arg(QLatin1String(verb->name), p.errorText()), 2);
    // Help comes before the count of arguments, the profile and the store are looked at, so it
    // works without any of them.
    if (p.isSet(verbHelp)) {
        out() << (verb->help ? verb->help(p) : p.helpText());
        return 0;
    }
    // The verb itself is the first positional argument and is not counted. A negative maxArgs sets
    // no upper limit.
    const int count = p.positionalArguments().size() - 1;
    if (count < verb->minArgs || (verb->maxArgs >= 0 && count > verb->maxArgs))
        return fail(QStringLiteral("usage: permctl %1 %2")
                        .arg(QLatin1String(verb->name), QLatin1String(verb->syntax)),
                    2);

    // The profile may stand before or after the verb, and the later one wins. isSet is needed
    // because value() gives the default for an option not given, which would hide a profile named
    // before the verb.
    m_profile = p.isSet(profileOption) ? p.value(profileOption) : top.value(profileOption);
    if (!CPermProfile::exists(m_profile))
        return fail(QStringLiteral("no service profile '%1' in the settings").arg(m_profile));
    const QString name = QLatin1String(verb->name);
    // A run already in the daemon is never sent on. It is held to the daemon's profile, since the
    // arguments may name another one after the verb, and to the verbs meant for it; those that
    // describe faces pass only when the faces came along.
    if (m_daemonRun) {
        if (m_profile != m_daemonRun->profile)
            return fail(QStringLiteral("the permission daemon serves profile '%1' only").arg(m_daemonRun->profile), 2);
        if (!CDaemonVerbs::runsInDaemon(name, p) && !(m_daemonRun->withFaces && CDaemonVerbs::describesHere(name, p)))
            return fail(QStringLiteral("%1 is not run through the permission daemon").arg(name), 2);
    } else if (name != QLatin1String("init") && !COsUser::isRoot()
               && tqm_service::CPermTransport::load(m_profile).kind == tqm_service::CPermTransport::Kind::Daemon) {
        // Through the daemon, but for init and for root, who maintains the
        // store directly. The terminal's calls are the daemon's own
        // operations; face add describes the faces here and sends them;
        // every other verb runs in the daemon.
        m_throughDaemon = true;
        if (name != QLatin1String("terminal") && !CDaemonVerbs::describesHere(name, p))
            return sendToDaemon(*verb, p, rest);
    }
    // Only init makes a store: a mistyped product home or profile must not
    // give a new empty one.
    if (m_throughDaemon) {
        // The store object is made but not opened on this path, so the handler has a valid m_store
        // while the daemon does the work.
        m_ownStore.reset(new CPermStore(m_profile, QStringLiteral("permctl")));
        m_store = m_ownStore.get();
    } else if (!openStore(name == QLatin1String("init"))) {
        return storeFailed();
    }
    // In the daemon the author is the account the run was started for; the process's own account
    // would name the daemon in the audit trail.
    m_actor = m_daemonRun ? m_daemonRun->actor : COsUser::name();
    return verb->handler(*this, p);
}

int CPermCtl::sendToDaemon(const SVerb &verb, const QCommandLineParser &p, const QStringList &args)
{
    if (!CDaemonVerbs::runsInDaemon(QLatin1String(verb.name), p))
        return fail(QStringLiteral("%1 is not run through the permission daemon: run it as root, who opens the store"
                                   " directly")
                        .arg(QLatin1String(verb.name)),
                    2);
    // A verb that sets a password reads it here, as it would for itself.
    std::string password;
    // Names are compared by content, as a verb's table may hold its own copy of the option.
    const bool setsPassword = std::any_of(verb.options.cbegin(), verb.options.cend(), [](const SOption &o) {
        return qstrcmp(o.name, kPasswordStdin.name) == 0;
    });
    if (setsPassword && !readPassword(p.isSet(QLatin1String(kPasswordStdin.name)), password))
        return 1;
    return CDaemonVerbs::send(*this, m_profile, args, password);
}

// Runs a verb for a caller of the daemon. The password is copied into the run and the caller's
// string overwritten at once; its length stays, but its bytes are zero afterwards.
int CPermCtl::runInDaemon(const QString &profile, const QStringList &args, const QString &actor,
                          std::string &password, QString &printed, QString &errors)
{
    m_daemonRun.reset(new SDaemonRun{profile, actor, password, false, {}, {}});
    if (!password.empty())
        sodium_memzero(&password[0], password.size());
    return runDaemonRun(args, printed, errors);
}

// Expects m_daemonRun to be set and clears it at the end, so each run needs a new one. The profile
// goes in front of the verb, where run() reads it as a general option.
int CPermCtl::runDaemonRun(const QStringList &args, QString &printed, QString &errors)
{
    QTextStream outText(&printed);
    QTextStream errText(&errors);
    t_out = &outText;
    t_err = &errText;
    const int code = run(QStringList{QStringLiteral("permctl"), QStringLiteral("--profile"), m_daemonRun->profile}
                         + args);
    outText.flush();
    errText.flush();
    // The streams are locals of this call: left set, the pointers would dangle for the next output
    // on this thread.
    t_out = nullptr;
    t_err = nullptr;
    // readPassword swaps the password out of the run. If the run ended before that, for instance
    // on a usage error, it is still here and has to be wiped before the run is released.
    std::string &given = m_daemonRun->password;
    if (!given.empty())
        sodium_memzero(&given[0], given.size());
    m_daemonRun.reset();
    return code;
}

// Runs the verb with faces that were described elsewhere, on the caller's store. The flag set to
// true lets such a verb pass the check in run() and makes givenFaces hand out the labels and
// templates.
int CPermCtl::enrolInDaemon(const QString &profile, CPermStore &store, const QStringList &args, const QString &actor,
                            const QStringList &labels, const QVector<tqm_service::SFaceTemplate> &faces, QString &printed,
                            QString &errors)
{
    m_daemonRun.reset(new SDaemonRun{profile, actor, std::string(), true, labels, faces, &store});
    return runDaemonRun(args, printed, errors);
}

// Returns nullptr, with labels untouched, when the run brought no faces. The pointer leads into
// m_daemonRun and is valid only until the run ends.
const QVector<tqm_service::SFaceTemplate> *CPermCtl::givenFaces(QStringList &labels) const
{
    if (!m_daemonRun || !m_daemonRun->withFaces)
        return nullptr;
    labels = m_daemonRun->faceLabels;
    return &m_daemonRun->faces;
}

// Calls the face match directly instead of through run(), so it has to check the profile, open the
// store and set the profile and author itself. Only error text goes back to the caller; what the
// match prints to out() is dropped, and its result is in test.
int CPermCtl::testInDaemon(const QString &profile, CPermStore &store, CEnrolledFaces &enrolled, const QString &actor,
                           const QString &model, const QString &only, const std::vector<std::vector<float>> &probes,
                           tqm_service::SFaceTest &test, QString &errors)
{
    QString printed;
    QTextStream outText(&printed);
    QTextStream errText(&errors);
    t_out = &outText;
    t_err = &errText;
    m_daemonRun.reset(new SDaemonRun{profile, actor, std::string(), false, {}, {}, &store});
    m_profile = profile;
    m_actor = actor;
    int code = 0;
#ifdef PERMCTL_FACE_VERBS
    if (!CPermProfile::exists(profile))
        code = fail(QStringLiteral("no service profile '%1' in the settings").arg(profile));
    else if (!openStore(false))
        code = storeFailed();
    else
        code = CFaceVerbs(*this, &enrolled).match(model, only, probes, test);
#else
    Q_UNUSED(enrolled)
    Q_UNUSED(model)
    Q_UNUSED(only)
    Q_UNUSED(probes)
    Q_UNUSED(test)
    code = fail(QStringLiteral("this product has no face verbs"), 2);
#endif
    outText.flush();
    errText.flush();
    t_out = nullptr;
    t_err = nullptr;
    m_daemonRun.reset();
    return code;
}

// The source is made on first use and then kept, so a verb that needs none never creates it.
// Without a factory the result is nullptr.
CFaceSource *CPermCtl::faceSource()
{
    if (!m_faceSource && m_faceSourceFactory)
        m_faceSource = m_faceSourceFactory(*this);
    return m_faceSource.get();
}

bool CPermCtl::openStore(bool create)
{
    // A store lent by the caller is used as it is, and create plays no part. m_ownStore stays out
    // of it, so this object does not delete the lent store.
    if (m_daemonRun && m_daemonRun->store) {
        m_store = m_daemonRun->store;
        return m_store->open();
    }
    // Runs in the daemon side by side, each on a connection of its own.
    static std::atomic<unsigned> runs{0};
    // The counter is atomic as runs may start on several threads: they get permctl-1, permctl-2
    // and so on, and no two share a name.
    m_ownStore.reset(new CPermStore(m_profile, m_daemonRun ? QStringLiteral("permctl-%1").arg(++runs)
                                                           : QStringLiteral("permctl")));
    m_store = m_ownStore.get();
    return m_store->open(create ? CPermStore::OpenMode::Create : CPermStore::OpenMode::Existing);
}

// Returns the code it was given, so a caller can report and leave in one statement. Code 2 marks a
// wrong call, such as an unknown verb or a value out of range.
int CPermCtl::fail(const QString &message, int code)
{
    // A message may quote names from the command line or the store, or the
    // driver's words: it is shown escaped, as every output of permctl.
    err() << "permctl: " << printable(message.toUtf8()) << '\n';
    err().flush();
    return code;
}

int CPermCtl::storeFailed()
{
    // The driver's words only as the cause: they may quote data.
    return fail(QStringLiteral("store of profile '%1' failed, nothing was changed (the store said: %2)")
                    .arg(m_profile, m_store->lastError()));
}

// On false the reason has been printed already, whether the store failed or the user is unknown;
// the caller only has to return its code.
bool CPermCtl::findUser(const QString &login, SPermUser &user)
{
    bool found = false;
    // userByLogin leaves the list of stations out: the verbs show and
    // compare it.
    if (!m_store->userByLogin(login, found, user) || (found && !m_store->userStations(user.id, user.stations))) {
        storeFailed();
        return false;
    }
    if (!found)
        fail(QStringLiteral("no user '%1'").arg(login));
    return found;
}

// Gets the password from the daemon run, from standard input or from two hidden prompts, then
// applies the same limits to all three. On false the reason has been printed.
bool CPermCtl::readPassword(bool fromStdin, std::string &password)
{
    if (m_daemonRun) {
        // Read by the administrator's own permctl and sent with the verb.
        password.swap(m_daemonRun->password);
    } else if (fromStdin) {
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
        // The second prompt appears only if the first one was read. The repeated entry is wiped
        // right after the comparison, whatever the outcome.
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
    // The limit counts bytes, not characters: a letter encoded in two bytes counts twice. A
    // password of exactly the limit passes.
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
    // The policy is asked before hashing, since afterwards the text is gone. An empty refusal
    // means the password is accepted.
    const QString refusal = CPasswordPolicy(profile).refusal(password);
    if (!refusal.isEmpty()) {
        sodium_memzero(&password[0], password.size());
        fail(refusal);
        return false;
    }
    // Cost settings come from the store's profile. The plain text is wiped before the result is
    // looked at, so a failed hash leaves none behind; readPassword has ensured it is not empty.
    hash = CPasswordHasher(profile.hashMemoryBytes, profile.hashIterations).hash(password);
    sodium_memzero(&password[0], password.size());
    if (hash.isEmpty()) {
        fail(QStringLiteral("the password could not be hashed"));
        return false;
    }
    return true;
}

// Returns 0 to go on, otherwise the exit code. Without the option value keeps what the caller put
// in as default. With limits 1 to 10, both ends pass, while 0, 11 and "x" are refused, as is a
// number too large for 64 bits.
int CPermCtl::number(const QCommandLineParser &p, const char *option, qint64 min, qint64 max, qint64 &value)
{
    const QString name = QLatin1String(option);
    if (!p.isSet(name))
        return 0;
    bool ok = false;
    const qint64 given = p.value(name).toLongLong(&ok);
    if (!ok || given < min || given > max)
        return fail(QStringLiteral("--%1 wants %2 to %3").arg(name).arg(min).arg(max), 2);
    value = given;
    return 0;
}

CPermCtl::SField CPermCtl::timeField(const QString &name, qint64 seconds)
{
    return {name, jsonTime(seconds), timeText(seconds)};
}

// This text describes what parseTime accepts, so the two have to change together.
QString CPermCtl::timeForms()
{
    return QStringLiteral("YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS], today, yesterday, tomorrow (also before a time), or "
                          "+N/-N with m, h, d or w (as -7d)");
}

// Tries a date alone, then a span from now, then a date with a time. On false seconds is
// untouched, though dateOnly has been set if asked for.
bool CPermCtl::parseTime(const QString &text, bool endOfDay, qint64 &seconds, bool *dateOnly)
{
    QString iso = QString(text).replace(QLatin1Char(' '), QLatin1Char('T'));
    // A day in words, alone or before a time, stands for its date.
    const QDate today = QDate::currentDate();
    // The word is replaced by its date and the rest kept: "today 08:30" is "todayT08:30" by now
    // and becomes, say, 2024-05-01T08:30. The T is required after the word, so "todayish" does not
    // match.
    const std::pair<const char *, int> words[] = {{"today", 0}, {"yesterday", -1}, {"tomorrow", 1}};
    for (const auto &word : words) {
        const QLatin1String name(word.first);
        if (iso == name || iso.startsWith(name + QLatin1Char('T')))
            iso.replace(0, name.size(), today.addDays(word.second).toString(Qt::ISODate));
    }
    // Six digits at most keep the products below far from overflow: 999999 hours are about 3.6
    // billion seconds.
    static const QRegularExpression relative(QStringLiteral("^([+-])([0-9]{1,6})([mhdw])$"));
    const QRegularExpressionMatch from = relative.match(iso);
    // QDate reads the date at the start of a longer text too: only a text of
    // a date's length is a date alone.
    const QDate date = iso.size() == 10 ? QDate::fromString(iso, Qt::ISODate) : QDate();
    if (dateOnly)
        *dateOnly = date.isValid();
    QDateTime time;
    if (date.isValid()) {
        // The end of a day is the start of the next, so 2024-05-01 gives midnight of 2024-05-02.
        // startOfDay also copes with days on which the clock change skips midnight.
        time = endOfDay ? date.addDays(1).startOfDay() : date.startOfDay();
    } else if (from.hasMatch()) {
        const qint64 n = (from.captured(1) == QLatin1String("-") ? -1 : 1) * from.captured(2).toLongLong();
        const QChar unit = from.captured(3).at(0);
        // Minutes and hours are spans of time, counted from the clock alone:
        // on Windows the local wall time comes from the system's zone and its
        // conversion from the C runtime's TZ, which may differ. Days and
        // weeks are the calendar's, at the same local time.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime clock = QDateTime::currentDateTimeUtc();
        time = unit == QLatin1Char('m') ? clock.addSecs(n * 60)
            : unit == QLatin1Char('h')  ? clock.addSecs(n * 3600)
            : unit == QLatin1Char('d')  ? now.addDays(n)
                                        : now.addDays(7 * n);
    } else if (iso.size() >= 16) { // a date, hours and minutes at least
        time = QDateTime::fromString(iso, Qt::ISODate);
    }
    if (!time.isValid())
        return false;
    seconds = time.toSecsSinceEpoch();
    return true;
}

// Returns 0 when the change may go ahead, otherwise the code to leave with. A daemon run has
// nobody to ask, so there --yes is required.
int CPermCtl::confirm(const QCommandLineParser &p, const QString &question)
{
    if (p.isSet(QLatin1String(kYes.name)))
        return 0;
    if (m_daemonRun || !CTerminal::stdinIsTerminal())
        return fail(QStringLiteral("%1 needs --yes when standard input is not a terminal").arg(
                        p.positionalArguments().first()),
                    2);
    // The question goes to the error stream, which keeps it out of redirected output. Anything but
    // y or yes, the end of input included, counts as no.
    err() << printable(question.toUtf8()) << " [y/N] ";
    err().flush();
    std::string answer;
    const bool read = CTerminal::readLine(answer);
    const QString given = QString::fromLocal8Bit(answer.c_str()).trimmed().toLower();
    if (read && (given == QLatin1String("y") || given == QLatin1String("yes")))
        return 0;
    return fail(QStringLiteral("not confirmed: nothing was changed"));
}

// Runs the work and writes its audit row in one transaction, so that neither stands without the
// other. If work returns false no row is written and the store's error is reported.
int CPermCtl::change(const QString &action, const QString &account, const QString &what,
                     const std::function<bool()> &work)
{
    CAuditTrail trail(*m_store);
    const auto changeAndRecord = [&] {
        return work() && trail.appendChange(m_actor, action, account.toLocal8Bit(), what.toUtf8());
    };
    if (!m_store->transact(changeAndRecord))
        return storeFailed();
    // The message is printed only after transact has succeeded, so it never announces a change
    // that failed.
    out() << printable(what.toUtf8()) << '\n';
    return 0;
}

// Having nothing to do is a success: the code is 0, and unlike change() this writes no audit row.
int CPermCtl::unchanged(const QString &state)
{
    out() << "nothing changed: " << printable(state.toUtf8()) << '\n';
    return 0;
}

bool CPermCtl::wantsJson(const QCommandLineParser &p)
{
    return p.isSet(QLatin1String(kJson.name));
}

void CPermCtl::printJson(const QJsonValue &value)
{
    // A document holds an array or an object. Any other kind of value would come out as an empty
    // object, so callers must wrap it.
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    const QString text = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    QString shown;
    shown.reserve(text.size());
    // These characters occur only inside JSON strings, where an escape
    // stands for the same character.
    for (const QChar c : text) {
        if (needsJsonEscape(c.unicode()))
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    out() << shown;
}

void CPermCtl::printRecord(const QCommandLineParser &p, const Record &record)
{
    if (wantsJson(p)) {
        // QJsonObject orders its keys by name, and a repeated name keeps only the last value; the
        // text form below keeps the record's order and prints each field.
        QJsonObject object;
        for (const SField &field : record)
            object.insert(field.name, field.value);
        printJson(object);
        return;
    }
    // A null text means the field brings no wording of its own and its JSON value is shown
    // instead. An empty but not null text is printed as empty.
    for (const SField &field : record)
        out() << field.name << ": " << (field.text.isNull() ? fieldText(field.value) : printable(field.text.toUtf8()))
              << '\n';
}

