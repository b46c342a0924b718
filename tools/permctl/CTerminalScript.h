#ifndef CTERMINALSCRIPT_H
#define CTERMINALSCRIPT_H

#include "CFaceTerminal.h"

#include <QString>
#include <QVector>

// The answers of a simulated face terminal from a file, one per line, in
// the order the requests come:
//
//     user NAME            identified NAME (a login name)
//     no-match [TEXT]      no face matched
//     fault [TEXT]         the terminal could not identify
//
// Between the word and its argument a line may set delay=MS, device=TAG and
// picture=FILE (relative to the script's folder) for itself; otherwise the
// defaults apply. Empty lines and lines starting with # are skipped.
class CTerminalScript
{
public:
    // Reads a picture file of at most kMaxPictureBytes.
    static bool readPicture(const QString &path, QByteArray &picture, QString &error);
    static bool load(const QString &path, const STerminalAnswer &defaults, QVector<STerminalAnswer> &answers,
                     QString &error);

    static constexpr qint64 kMaxPictureBytes = 16 * 1024 * 1024;
};

#endif
