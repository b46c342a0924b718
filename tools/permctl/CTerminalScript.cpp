/*
 * Turns a script file into the list of answers a simulated terminal gives. Each line starts as a
 * copy of the defaults, takes its own settings, and then gets its result from the leading word.
 * The first bad line ends the load with an error that names the script and line, so a caller must
 * use the answers only after a return of true.
 */
#include "CTerminalScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

bool CTerminalScript::readPicture(const QString &path, QByteArray &picture, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the picture %1: %2").arg(path, file.errorString());
        return false;
    }
    // Checked before reading, so that an oversized file is not pulled into memory; exactly
    // 16777216 bytes still passes.
    if (file.size() > kMaxPictureBytes) {
        error = QStringLiteral("the picture %1 is larger than %2 bytes").arg(path, QString::number(kMaxPictureBytes));
        return false;
    }
    picture = file.readAll();
    return true;
}

bool CTerminalScript::load(const QString &path, const STerminalAnswer &defaults, QVector<STerminalAnswer> &answers,
                           QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read the script %1: %2").arg(path, file.errorString());
        return false;
    }
    const QDir folder = QFileInfo(path).absoluteDir();
    QTextStream in(&file);
    in.setCodec("UTF-8");
    const QRegularExpression blanks(QStringLiteral("\\s+"));
    answers.clear();
    // Skipped lines count as well, so the number in an error matches the line in an editor.
    for (int number = 1; !in.atEnd(); ++number) {
        const QString text = in.readLine().trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        const auto fail = [&](const QString &why) {
            error = QStringLiteral("%1:%2: %3").arg(path, QString::number(number), why);
            return false;
        };
        QStringList words = text.split(blanks);
        const QString verb = words.takeFirst();
        STerminalAnswer a = defaults;
        // Settings end at the first word without a known prefix; the rest is the argument. "user
        // delay=800 alice smith" gives delayMs 800 and the name "alice smith", with runs of blanks
        // made one space.
        while (!words.isEmpty()) {
            const QString &word = words.first();
            if (word.startsWith(QLatin1String("delay="))) {
                bool ok = false;
                a.delayMs = word.mid(6).toInt(&ok);
                if (!ok || a.delayMs < 0)
                    return fail(QStringLiteral("delay= wants milliseconds"));
            } else if (word.startsWith(QLatin1String("device="))) {
                a.answer.deviceTag = word.mid(7);
            } else if (word.startsWith(QLatin1String("picture="))) {
                // An absolute path is kept as it is. On failure, fail() puts the script and line
                // before readPicture's message.
                if (!readPicture(folder.absoluteFilePath(word.mid(8)), a.answer.image, error))
                    return fail(error);
            } else {
                break;
            }
            words.removeFirst();
        }
        const QString argument = words.join(QLatin1Char(' '));
        if (verb == QLatin1String("user")) {
            if (argument.isEmpty())
                return fail(QStringLiteral("user wants a login name"));
            a.answer.code = 0;
            a.answer.userName = argument;
        } else if (verb == QLatin1String("no-match") || verb == QLatin1String("fault")) {
            a.answer.code = verb == QLatin1String("fault") ? 3 : 1;
            a.answer.errorText = argument;
            // Drops the default picture and one set on this line: only an identification carries a
            // picture.
            a.answer.image.clear();
        } else {
            return fail(QStringLiteral("unknown answer '%1' (user, no-match or fault)").arg(verb));
        }
        answers.append(a);
    }
    if (answers.isEmpty()) {
        error = QStringLiteral("the script %1 holds no answer").arg(path);
        return false;
    }
    return true;
}
