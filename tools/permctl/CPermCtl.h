#ifndef CPERMCTL_H
#define CPERMCTL_H

#include <QByteArray>
#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEnrolledFaces;
class CFaceSource;
class QCommandLineParser;
class QTextStream;

namespace tqm_service {
class CPermStore;
struct SPermUser;
struct SFaceTemplate;
struct SFaceTest;
}

// Standard output and error of the program, shared by every verb.
QTextStream &out();
QTextStream &err();
// Text from users and the audit trail may hold anything: shown so that one
// entry stays one line.
QString printable(const QByteArray &bytes);
// A time in seconds since the epoch as local ISO text with its offset from
// UTC, the one time zone of every text output; 0 as "-".
QString timeText(qint64 seconds);
// The same for a time in milliseconds, with the milliseconds.
QString timeTextMs(qint64 milliseconds);
// A time in seconds since the epoch as UTC ISO text for JSON; 0 as null.
QJsonValue jsonTime(qint64 seconds);
// Bytes from the store as JSON text: the text when it is UTF-8, else as
// printable shows it.
QJsonValue jsonBytes(const QByteArray &bytes);

// The administration tool of the permission store: one verb per call, each
// with its own options and --help. Uses the same settings and store classes as
// the service, so it works on every back end the service does. The verbs live
// in groups (store, users, groups, audit, terminal, face), each in its own
// class with its own table of verbs; this class finds the verb, parses its
// command line, opens the store and keeps what every verb shares.
class CPermCtl
{
public:
    struct SOption
    {
        const char *name;
        const char *valueName; // nullptr: a flag
        const char *description;
        // The value may be left out: the option last, or before another
        // option, stands for an empty value (the verb's default).
        bool optionalValue = false;
    };

    using Handler = std::function<int(CPermCtl &, QCommandLineParser &)>;

    struct SVerb
    {
        const char *name;
        const char *syntax;
        const char *summary;
        int minArgs;
        int maxArgs; // -1: any number
        Handler handler;
        std::vector<SOption> options;
        const char *example; // a command line, shown by the verb's --help
        // The verb's --help when it is more than its options (verbs of
        // verbs); null: the parser's help.
        std::function<QString(const QCommandLineParser &)> help = nullptr;
    };

    // One field of a record: its JSON value, and the text shown without
    // --json when that differs from the value's (a time: local, not UTC).
    struct SField
    {
        SField(const QString &n, const QJsonValue &v, const QString &t = QString())
            : name(n)
            , value(v)
            , text(t)
        {
        }
        QString name;
        QJsonValue value;
        QString text; // null: as the value reads
    };
    // The fields of one record, in the order shown.
    using Record = QVector<SField>;
    // A time field: UTC in JSON, local with its offset as text.
    static SField timeField(const QString &name, qint64 seconds);

    // A handler that runs verb on a group object made for this call.
    template <class Group>
    static Handler handler(int (Group::*verb)(QCommandLineParser &))
    {
        return [verb](CPermCtl &ctl, QCommandLineParser &p) {
            Group group(ctl);
            return (group.*verb)(p);
        };
    }

    static const SOption kPasswordStdin;
    static const SOption kJson;
    static const SOption kYes;

    CPermCtl();
    ~CPermCtl();

    // args as QCoreApplication::arguments(); returns the exit code.
    int run(const QStringList &args);
    // In the permission daemon: runs args (a verb and what follows it) on
    // profile's store for the administrator actor, with password (wiped) in
    // place of the one the verb would read, and what it prints in printed
    // and errors. Only verbs that CDaemonVerbs lets through run; a verb that
    // asks for confirmation needs --yes.
    int runInDaemon(const QString &profile, const QStringList &args, const QString &actor, std::string &password,
                    QString &printed, QString &errors);
    // The same for face add with the faces (labels and templates) the
    // administrator's permctl described from files the daemon never reads,
    // on store, the daemon's own connection (this runs on its store thread).
    int enrolInDaemon(const QString &profile, tqm_service::CPermStore &store, const QStringList &args,
                      const QString &actor,
                      const QStringList &labels, const QVector<tqm_service::SFaceTemplate> &faces, QString &printed,
                      QString &errors);
    // In the daemon, the faces an administrator's permctl sent; null when
    // none came.
    const QVector<tqm_service::SFaceTemplate> *givenFaces(QStringList &labels) const;
    // In the daemon: face test's matching (CFaceVerbs::match) of probes an
    // administrator's permctl described, on store, the daemon's own
    // connection to profile's store, against enrolled, the daemon's faces
    // kept from one call to the next; what it would print as errors in
    // errors. The exit code.
    int testInDaemon(const QString &profile, tqm_service::CPermStore &store, CEnrolledFaces &enrolled,
                     const QString &actor, const QString &model, const QString &only,
                     const std::vector<std::vector<float>> &probes, tqm_service::SFaceTest &test, QString &errors);

    // What reads photos and cameras and describes faces for face add and
    // face test: made by permctl's own factory; permd sets none.
    using FaceSourceFactory = std::function<std::unique_ptr<CFaceSource>(CPermCtl &)>;
    void setFaceSourceFactory(FaceSourceFactory factory) { m_faceSourceFactory = std::move(factory); }
    // Null without a factory.
    CFaceSource *faceSource();

    // For the verb groups.
    tqm_service::CPermStore &store() { return *m_store; }
    const QString &profile() const { return m_profile; }
    // The verb works through the permission daemon (the profile's transport
    // is the daemon, and the verb is one the daemon serves): the store was
    // not opened.
    bool throughDaemon() const { return m_throughDaemon; }
    // The operating-system user, who the audit trail says made a change.
    const QString &actor() const { return m_actor; }
    int fail(const QString &message, int code = 1);
    int storeFailed();
    bool findUser(const QString &login, tqm_service::SPermUser &user);
    // Reads a password (from standard input, or twice without echo on the
    // terminal), checks it against the profile's password policy and hashes
    // it with the profile's settings; the clear text is wiped.
    bool hashPassword(bool fromStdin, QByteArray &hash);

    // Parses the value of option, when given, as a whole number from min to
    // max; 0, or the exit code of the failure.
    int number(const QCommandLineParser &p, const char *option, qint64 min, qint64 max, qint64 &value);
    // Local time as YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] or the same with a
    // space for the T (an offset such as +01:00 or Z after the time gives
    // another zone); a day in words: today, yesterday, tomorrow; or a moment
    // from now: +N or -N with the unit m (minutes), h (hours), d (days) or
    // w (weeks), days counted on the local calendar. A date alone is its
    // start, or with endOfDay the end of that day (the start of the next).
    // False when text is none of these.
    static bool parseTime(const QString &text, bool endOfDay, qint64 &seconds, bool *dateOnly = nullptr);
    // The words of parseTime, for a message that names what it takes.
    static QString timeForms();

    // A destructive verb goes on only when confirmed: --yes, or an answer
    // of yes on the terminal. 0, or the exit code of the refusal.
    int confirm(const QCommandLineParser &p, const QString &question);
    // Runs work and writes its audit row in one transaction, then says what
    // changed. account: the account changed, empty for a change that
    // concerns no account. 0, or the exit code of the failure.
    int change(const QString &action, const QString &account, const QString &what,
               const std::function<bool()> &work);
    // The wanted state holds already: says so, and changes nothing.
    int unchanged(const QString &state);

    static bool wantsJson(const QCommandLineParser &p);
    // JSON with the line and paragraph separators, C1 and bidirectional
    // controls written as \u escapes, so that it is safe on a terminal too.
    void printJson(const QJsonValue &value);
    // As JSON with --json, else one "name: value" line per field.
    void printRecord(const QCommandLineParser &p, const Record &record);

private:
    static const std::vector<SVerb> &verbs();
    // args with each bare option of an optional value (last, or before
    // another option) given as "--name=", so that the parser takes no
    // value from what follows.
    static QStringList withOptionalValues(const std::vector<SOption> &options, const QStringList &args);

    bool openStore(bool create);
    int sendToDaemon(const SVerb &verb, const QCommandLineParser &p, const QStringList &args);
    bool readPassword(bool fromStdin, std::string &password);

    // A run in the daemon for an administrator peer.
    // Runs args for m_daemonRun, set, and ends it.
    int runDaemonRun(const QStringList &args, QString &printed, QString &errors);

    struct SDaemonRun
    {
        QString profile;
        QString actor;
        std::string password;
        bool withFaces = false;
        QStringList faceLabels;
        QVector<tqm_service::SFaceTemplate> faces;
        // The daemon's connection the run works on; null: it opens one of
        // its own.
        tqm_service::CPermStore *store = nullptr;
    };

    QString m_profile;
    bool m_throughDaemon = false;
    std::unique_ptr<SDaemonRun> m_daemonRun;
    QString m_actor;
    std::unique_ptr<tqm_service::CPermStore> m_ownStore;
    tqm_service::CPermStore *m_store = nullptr; // m_ownStore's, or the daemon's

    FaceSourceFactory m_faceSourceFactory;
    std::unique_ptr<CFaceSource> m_faceSource;
};

#endif
