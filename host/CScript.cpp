/*
 * Turns scenario text into a checked list of commands. parse cleans the line endings, splits each
 * command line into words, settles where a password comes from, has checkArguments test the words
 * and only then takes the password line. The first fault goes through fail, which empties the
 * list, so a script is held either whole or not at all. Whoever runs the commands can index their
 * arguments without testing them again.
 */
#include "CScript.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// Takes 0 up to the largest int; "-1", "1.5" and numbers too large for an int are refused.
bool isCount(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= 0;
}

// Unlike isCount this lets a negative through; it serves the group id of login.
bool isNumber(const QString &text)
{
    bool ok = false;
    text.toInt(&ok);
    return ok;
}

} // namespace

QString CScript::syntax()
{
    return QStringLiteral(
        "identify                        start a face identification\n"
        "cancel                          cancel it\n"
        "wait-signal TIMEOUT_MS          wait for the end of an identification\n"
        "login USER GROUP MINUTES [stdin] log in; password on the next line or stdin\n"
        "check USER [stdin]              check a password; the same\n"
        "session MINUTES                 session length of the login after an identification\n"
        "sleep MS                        let the host run for MS milliseconds\n"
        "screenshot PNG                  save the window\n"
        "quit [CODE]                     end with exit code CODE (default 0)\n");
}

bool CScript::load(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(0, QStringLiteral("cannot read %1: %2").arg(file, in.errorString()));
    return parse(in.readAll());
}

bool CScript::parse(const QByteArray &text)
{
    m_commands.clear();
    m_error.clear();
    m_errorLine = 0;

    // "quit\n" splits into "quit" and an empty string; the check below drops the second.
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    // A final line ending ends the last line; it does not start an empty one.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    // Done on the raw lines before parsing, so that a password line from a CRLF file does not end
    // in a stray carriage return.
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (int i = 0; i < lines.size(); ++i) {
        // Trims a copy: the entry in lines keeps its spaces in case it is a password.
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        Command command;
        command.line = i + 1;
        QStringList words = line.split(space, Qt::SkipEmptyParts);
        command.name = words.takeFirst();
        if (command.name == QLatin1String("screenshot")) {
            // A file name may hold spaces: it is the rest of the line.
            const QString rest = line.mid(command.name.size()).trimmed();
            if (!rest.isEmpty())
                command.args << rest;
        } else {
            command.args = words;
        }
        command.needsPassword = command.name == QLatin1String("login")
            || command.name == QLatin1String("check");
        // With no arguments the index is -1, for which value returns an empty string instead of
        // failing. Removing the word lets checkArguments count the same arguments for both
        // password sources.
        if (command.needsPassword && command.args.value(command.args.size() - 1)
                                         == QLatin1String("stdin")) {
            command.passwordFromStdin = true;
            command.args.removeLast();
        }
        if (!checkArguments(command))
            return false;
        if (command.needsPassword && !command.passwordFromStdin) {
            if (i + 1 >= lines.size())
                return fail(command.line, QStringLiteral("%1: the password line is missing")
                                              .arg(command.name));
            command.password = lines.at(++i);
        }
        m_commands.append(command);
    }
    return true;
}

bool CScript::checkArguments(const Command &command)
{
    const QString &name = command.name;
    const QStringList &args = command.args;
    bool ok = false;
    if (name == QLatin1String("identify") || name == QLatin1String("cancel"))
        ok = args.isEmpty();
    else if (name == QLatin1String("wait-signal") || name == QLatin1String("sleep")
             || name == QLatin1String("session"))
        ok = args.size() == 1 && isCount(args.at(0));
    else if (name == QLatin1String("login"))
        ok = args.size() == 3 && isNumber(args.at(1)) && isCount(args.at(2));
    else if (name == QLatin1String("check"))
        ok = args.size() == 1;
    else if (name == QLatin1String("screenshot"))
        ok = args.size() == 1;
    else if (name == QLatin1String("quit"))
        ok = args.isEmpty() || (args.size() == 1 && isCount(args.at(0)));
    else
        // The word itself is not repeated: a misplaced password line would show.
        return fail(command.line, QStringLiteral("unknown command"));
    if (!ok)
        return fail(command.line, QStringLiteral("wrong arguments for \"%1\"").arg(name));
    return true;
}

bool CScript::fail(int line, const QString &message)
{
    // Drops the commands parsed so far, so a faulty script never runs in part.
    m_commands.clear();
    m_errorLine = line;
    m_error = message;
    return false;
}

const QVector<CScript::Command> &CScript::commands() const
{
    return m_commands;
}

QString CScript::errorString() const
{
    return m_error;
}

int CScript::errorLine() const
{
    return m_errorLine;
}
