/*
 * Reads one line of standard input, dropping the carriage return CRLF leaves.
 */
#include "CTerminal.h"

#include <iostream>

bool CTerminal::readLine(std::string &line)
{
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}
