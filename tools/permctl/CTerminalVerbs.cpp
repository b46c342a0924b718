/*
 * Simulates a face terminal from the command line and lifts a station's refusal of face
 * identification. The terminal verb checks its options, builds the list of answers (one from the
 * options, or several from a script), and hands it to a CFaceTerminal, which works either on the
 * store or on the daemon's queue. Input files are read before serving starts, so a bad one ends
 * the verb before any request is claimed. The lift-fallback verb reads the station's state first,
 * because both its decision and its audit text need the values that the reset clears.
 */
#include "CTerminalVerbs.h"

#include "CFaceFallback.h"
#include "CFaceTerminal.h"
#include "CDaemonIdentifyQueue.h"
#include "CPermStore.h"
#include "CTerminalScript.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QTextStream>

#include <climits>
#include <memory>

using tqm_service::CFaceFallback;

// The reference is bound even when the verb goes through the daemon and the store is not opened;
// terminal() then takes no more than the profile from it.
CTerminalVerbs::CTerminalVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

const std::vector<CPermCtl::SVerb> &CTerminalVerbs::verbs()
{
    static const std::vector<CPermCtl::SVerb> table = {
        {"terminal", "[USER]",
         "Simulate a face terminal: serve this station's identification requests with a set answer.", 0, 1,
         CPermCtl::handler(&CTerminalVerbs::terminal),
         {{"user", "NAME", "Identify the login name NAME (the same as giving USER)."},
          {"picture", "FILE", "Send the picture in FILE with an identification."},
          {"device", "TAG", "The terminal's device tag (default face-sim)."},
          {"no-match", "TEXT", "Answer that no face matched, with TEXT (may be empty)."},
          {"fault", "TEXT", "Answer that identification could not be carried out, with TEXT."},
          {"script", "FILE",
           "Answer from FILE, one answer per request and line: 'user NAME', 'no-match [TEXT]' or 'fault [TEXT]', "
           "each optionally with delay=MS, device=TAG, picture=FILE after the word; stop after the last line."},
          {"delay", "MS", "Answer MS milliseconds after claiming a request (default 0)."},
          {"once", nullptr, "Serve one request, then stop."},
          {"count", "N", "Serve N requests, then stop (default: until SIGINT or SIGTERM)."},
          {"station", "NAME", "Serve station NAME instead of this station ([station] name of the settings)."},
          {"interval", "MS", "Look for requests every MS milliseconds (default 100)."}},
         "permctl terminal --user alice --picture face.png --delay 800"},
        {"lift-fallback", "[STATION]",
         "Let face identification start again at STATION (default: this station) after too many unmatched "
         "identifications, and clear the count.",
         0, 1, CPermCtl::handler(&CTerminalVerbs::liftFallback), {}, "permctl lift-fallback ws-01"},
    };
    return table;
}

int CTerminalVerbs::terminal(QCommandLineParser &p)
{
    // Holds what all answers share. The single answer below and each script line start as a copy
    // of it, so --device, --delay and --picture also apply to a script line that does not set its
    // own.
    STerminalAnswer defaults;
    defaults.answer.deviceTag = p.isSet(QStringLiteral("device")) ? p.value(QStringLiteral("device"))
                                                                   : QStringLiteral("face-sim");
    qint64 delay = 0;
    if (const int failed = m_ctl.number(p, "delay", 0, INT_MAX, delay))
        return failed;
    defaults.delayMs = int(delay);
    const QStringList names = p.positionalArguments().mid(1);
    const bool script = p.isSet(QStringLiteral("script"));
    // Counts the ways an answer was chosen; exactly one must be used. "terminal alice --user bob"
    // counts 2 and is refused, as is a call with none. Testing isSet() and not the value lets
    // --no-match with an empty text count as given.
    const int kinds = int(!names.isEmpty()) + int(p.isSet(QStringLiteral("user")))
        + int(p.isSet(QStringLiteral("no-match"))) + int(p.isSet(QStringLiteral("fault"))) + int(script);
    if (kinds != 1)
        return m_ctl.fail(QStringLiteral("terminal: give one of USER, --user, --no-match, --fault or --script"), 2);
    if (p.isSet(QStringLiteral("once")) && p.isSet(QStringLiteral("count")))
        return m_ctl.fail(QStringLiteral("--once and --count exclude each other"), 2);
    // 0 stands for no limit. number() changes the value only when its option is given, so the
    // defaults set here survive. Its upper bounds also keep the later casts to int from losing
    // anything.
    qint64 count = p.isSet(QStringLiteral("once")) ? 1 : 0;
    qint64 interval = 100;
    if (const int failed = m_ctl.number(p, "count", 1, INT_MAX, count))
        return failed;
    if (const int failed = m_ctl.number(p, "interval", 1, 60000, interval))
        return failed;

    QString error;
    if (p.isSet(QStringLiteral("picture"))
        && !CTerminalScript::readPicture(p.value(QStringLiteral("picture")), defaults.answer.image, error))
        return m_ctl.fail(error);
    QVector<STerminalAnswer> answers;
    if (script) {
        if (!CTerminalScript::load(p.value(QStringLiteral("script")), defaults, answers, error))
            return m_ctl.fail(error);
    } else {
        STerminalAnswer a = defaults;
        // Uses the same codes as a script line: 0 for an identified user, 1 for no match and 3 for
        // a fault. The picture is dropped for the last two, even when --picture was given.
        if (p.isSet(QStringLiteral("no-match")) || p.isSet(QStringLiteral("fault"))) {
            const bool fault = p.isSet(QStringLiteral("fault"));
            a.answer.code = fault ? 3 : 1;
            a.answer.errorText = p.value(fault ? QStringLiteral("fault") : QStringLiteral("no-match"));
            a.answer.image.clear();
        } else {
            a.answer.userName = names.isEmpty() ? p.value(QStringLiteral("user")) : names.first();
            // Catches an empty USER as well as an empty --user, since either one passes the count
            // of answer kinds above.
            if (a.answer.userName.isEmpty())
                return m_ctl.fail(QStringLiteral("terminal: the user name is empty"), 2);
        }
        answers.append(a);
    }

    const QString station =
        p.isSet(QStringLiteral("station")) ? p.value(QStringLiteral("station")) : m_store.profile().station;
    // Through the daemon the terminal serves the daemon's station, as the
    // account it runs as; the store is not opened here.
    std::unique_ptr<CDaemonIdentifyQueue> daemon;
    if (m_ctl.throughDaemon()) {
        // Refused rather than ignored, so that nobody believes another station is being served.
        if (p.isSet(QStringLiteral("station")))
            return m_ctl.fail(QStringLiteral("terminal: --station is the daemon's to choose"), 2);
        daemon.reset(new CDaemonIdentifyQueue(m_ctl.profile()));
    }
    // The simulator is given the queue by reference, so the queue is declared first: locals are
    // destroyed in reverse order, and the queue outlives the simulator.
    std::unique_ptr<CFaceTerminal> simulator(daemon ? new CFaceTerminal(*daemon, station, answers, out(), err())
                                                    : new CFaceTerminal(m_store, station, answers, out(), err()));
    simulator->setCount(int(count));
    // A script without --once or --count stops after its last answer, so three lines serve three
    // requests. With either option the count decides instead, and this stays false.
    simulator->setStopAfterLast(script && count == 0);
    simulator->setIntervalMs(int(interval));
    return simulator->run();
}

int CTerminalVerbs::liftFallback(QCommandLineParser &p)
{
    const QStringList args = p.positionalArguments();
    const QString station = args.size() > 1 ? args.at(1) : m_store.profile().station;
    // Reached by an empty STATION argument, and also when none is given and the profile has no
    // station name.
    if (station.isEmpty())
        return m_ctl.fail(QStringLiteral("a station name must not be empty"), 2);
    CFaceFallback fallback(m_store);
    int unmatched = 0;
    qint64 until = 0;
    if (!fallback.state(station, unmatched, until))
        return m_ctl.storeFailed();
    // A refusal whose end has been reached no longer counts: with until equal to the current
    // second the station is free again. Unmatched identifications may still be left then, and
    // clearing them is a change of its own, so the verb stops early only when both are absent.
    const bool refused = until > QDateTime::currentSecsSinceEpoch();
    if (!refused && unmatched == 0)
        return m_ctl.unchanged(
            QStringLiteral("face identification at station %1 is not refused and counts no unmatched "
                           "identifications")
                .arg(station));
    const QString what = refused
        ? QStringLiteral("face identification at station %1 may start again (it was refused until %2); "
                         "cleared %3 unmatched identifications")
              .arg(station, timeText(until))
              .arg(unmatched)
        : QStringLiteral("cleared %2 unmatched identifications at station %1").arg(station).arg(unmatched);
    // The account is empty because the change concerns a station and no user. The reset runs as
    // the work of change(), so it shares one transaction with its audit row.
    return m_ctl.change(QStringLiteral("lift-fallback"), QString(), what, [&] { return fallback.reset(station); });
}
