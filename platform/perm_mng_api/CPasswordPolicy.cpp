/*
 * Decides whether a new password may be set, checking its length first and then reading the list
 * of refused passwords line by line. An unreadable list comes back as an error text, which refuses
 * the password just as a match does.
 */
#include "CPasswordPolicy.h"

#include "CPermProfile.h"

#include <sodium.h>

#include <QFile>

namespace tqm_service {

namespace {

// Lower-cases ASCII letters in place; other bytes stay as they are.
void foldAscii(std::string &text)
{
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so accented letters still differ by
    // case.
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
}

} // namespace

CPasswordPolicy::CPasswordPolicy(const CPermProfile &profile)
    : m_minLength(profile.passwordMinLength)
    , m_maxLength(profile.passwordMaxLength)
    , m_refusedFile(profile.passwordRefusedFile)
{
}

int CPasswordPolicy::characters(const std::string &utf8)
{
    // "é" takes two bytes, 0xc3 0xa9, and counts once because the second is a continuation byte.
    int count = 0;
    for (const char c : utf8) {
        // Every byte but a continuation byte (10xxxxxx) starts a character.
        if ((uchar(c) & 0xc0) != 0x80)
            ++count;
    }
    return count;
}

QString CPasswordPolicy::refusal(const std::string &password) const
{
    const int length = characters(password);
    if (length < m_minLength)
        return QStringLiteral("the password is shorter than %1 characters").arg(m_minLength);
    if (length > m_maxLength)
        return QStringLiteral("the password is longer than %1 characters").arg(m_maxLength);
    QString error;
    const bool refused = onRefusedList(password, error);
    // Tested before the match, because a false result from a list that could not be read proves
    // nothing.
    if (!error.isEmpty())
        return error;
    return refused ? QStringLiteral("the password is on the list of refused passwords") : QString();
}

bool CPasswordPolicy::onRefusedList(const std::string &password, QString &error) const
{
    if (m_refusedFile.isEmpty())
        return false;
    // Opened anew on each call, so an edited list applies to the next password.
    QFile list(m_refusedFile);
    if (!list.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("the list of refused passwords %1 cannot be read: %2")
                    .arg(m_refusedFile, list.errorString());
        return false;
    }
    // A copy of the clear text, wiped below.
    std::string wanted = password;
    foldAscii(wanted);
    bool found = false;
    while (!found && !list.atEnd()) {
        QByteArray line = list.readLine();
        // Strips LF and CRLF endings only; spaces remain part of the entry.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        std::string entry(line.constData(), std::size_t(line.size()));
        foldAscii(entry);
        // A blank line matches nothing, not even an empty password.
        found = !entry.empty() && entry == wanted;
    }
    // A read that fails midway also ends the loop, so it must be told apart from a list read to
    // its end.
    if (list.error() != QFileDevice::NoError)
        error = QStringLiteral("the list of refused passwords %1 cannot be read: %2")
                    .arg(m_refusedFile, list.errorString());
    sodium_memzero(&wanted[0], wanted.size());
    return found;
}

} // namespace tqm_service
