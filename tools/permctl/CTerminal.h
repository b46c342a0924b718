#ifndef CTERMINAL_H
#define CTERMINAL_H

#include <string>

// The little that permctl needs of the console: whether standard input is a
// terminal, and reading a line from it without echo. Like COsUser, it keeps
// its platform code to itself: a POSIX branch and a Windows branch.
class CTerminal
{
public:
    static bool stdinIsTerminal();
    // Reads one line of standard input without its line end, also a
    // Windows one. False at end of input.
    static bool readLine(std::string &line);
    // Turns echo off, then shows prompt on standard error and reads one
    // line; the terminal's mode is put back afterwards without dropping
    // input typed ahead, and also when SIGINT, SIGTERM or SIGHUP (Ctrl+C on
    // Windows) ends the program meanwhile. False at end of input.
    static bool readHidden(const char *prompt, std::string &line);
};

#endif
