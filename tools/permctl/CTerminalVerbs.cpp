#include "CTerminalVerbs.h"

#include "CFaceTerminal.h"
#include "CPermStore.h"
#include "CTerminalScript.h"

#include <QCommandLineParser>
#include <QTextStream>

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
          {"interval", "MS", "Look for requests every MS milliseconds (default 100)."}}},
    };
    return table;
}

int CTerminalVerbs::terminal(QCommandLineParser &p)
{
    STerminalAnswer defaults;
    defaults.answer.deviceTag = p.isSet(QStringLiteral("device")) ? p.value(QStringLiteral("device"))
                                                                   : QStringLiteral("face-sim");
    if (p.isSet(QStringLiteral("delay"))) {
        bool ok = false;
        defaults.delayMs = p.value(QStringLiteral("delay")).toInt(&ok);
        if (!ok || defaults.delayMs < 0)
            return m_ctl.fail(QStringLiteral("--delay wants milliseconds"), 2);
    }
    const QStringList names = p.positionalArguments().mid(1);
    const bool script = p.isSet(QStringLiteral("script"));
    const int kinds = int(!names.isEmpty()) + int(p.isSet(QStringLiteral("user")))
        + int(p.isSet(QStringLiteral("no-match"))) + int(p.isSet(QStringLiteral("fault"))) + int(script);
    if (kinds != 1)
        return m_ctl.fail(QStringLiteral("terminal: give one of USER, --user, --no-match, --fault or --script"), 2);
    int count = 0;
    if (p.isSet(QStringLiteral("once")) && p.isSet(QStringLiteral("count")))
        return m_ctl.fail(QStringLiteral("--once and --count exclude each other"), 2);
    if (p.isSet(QStringLiteral("once")))
        count = 1;
    if (p.isSet(QStringLiteral("count"))) {
        bool ok = false;
        count = p.value(QStringLiteral("count")).toInt(&ok);
        if (!ok || count <= 0)
            return m_ctl.fail(QStringLiteral("--count wants a positive number"), 2);
    }
    int interval = 100;
    if (p.isSet(QStringLiteral("interval"))) {
        bool ok = false;
        interval = p.value(QStringLiteral("interval")).toInt(&ok);
        if (!ok || interval <= 0 || interval > 60000)
            return m_ctl.fail(QStringLiteral("--interval wants 1 to 60000 milliseconds"), 2);
    }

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
        if (p.isSet(QStringLiteral("no-match")) || p.isSet(QStringLiteral("fault"))) {
            const bool fault = p.isSet(QStringLiteral("fault"));
            a.answer.code = fault ? 3 : 1;
            a.answer.errorText = p.value(fault ? QStringLiteral("fault") : QStringLiteral("no-match"));
            a.answer.image.clear();
        } else {
            a.answer.userName = names.isEmpty() ? p.value(QStringLiteral("user")) : names.first();
            if (a.answer.userName.isEmpty())
                return m_ctl.fail(QStringLiteral("terminal: the user name is empty"), 2);
        }
        answers.append(a);
    }

    const QString station =
        p.isSet(QStringLiteral("station")) ? p.value(QStringLiteral("station")) : m_store.profile().station;
    CFaceTerminal simulator(m_store, station, answers, out(), err());
    simulator.setCount(count);
    simulator.setStopAfterLast(script && count == 0);
    simulator.setIntervalMs(interval);
    return simulator.run();
}
