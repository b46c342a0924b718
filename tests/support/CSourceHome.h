#ifndef CSOURCEHOME_H
#define CSOURCEHOME_H

#include <QString>

// Copies the source tree's product home ($BI_SOURCE_HOME) etc/ and resource/
// into home, empty folders included, so a test runs on the shipped files
// without changing them. Gives why it could not, empty when it could.
QString copySourceHome(const QString &home);

#endif
