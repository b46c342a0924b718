#ifndef CSCRIPT_H
#define CSCRIPT_H

#include <QString>
#include <QStringList>
#include <QVector>

// A scenario for the host, one command a line. Blank lines and lines that
// start with '#' are skipped. A login or check takes its password from the
// next line, verbatim, or, given the word "stdin" at its end, from one line
// of standard input when it runs: never from a command's own words.
class CScript
{
public:
    struct Command
    {
        int line = 0;
        QString name;
        QStringList args;
        bool needsPassword = false;
        bool passwordFromStdin = false;
        QString password;
    };

    // Parses text (UTF-8); false with errorString() and errorLine() on the first fault.
    bool parse(const QByteArray &text);
    bool load(const QString &file);

    const QVector<Command> &commands() const;
    QString errorString() const;
    int errorLine() const;

    // The commands and their arguments, for the usage text.
    static QString syntax();

private:
    bool fail(int line, const QString &message);
    bool checkArguments(const Command &command);

    QVector<Command> m_commands;
    QString m_error;
    int m_errorLine = 0;
};

#endif
