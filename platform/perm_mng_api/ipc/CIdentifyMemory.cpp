/*
 * Holds one answer of seven fields until it is reported. take() checks only the count, the code
 * and the running field, then stores the message whole. report() unpacks it and, when running is
 * 0, forgets it, so a final outcome is given out once.
 */
#include "CIdentifyMemory.h"

#include "pub_utility_api/CSecretWipe.h"

namespace tqm_service {

bool CIdentifyMemory::unpack(const CPermMessage &answer, int &code, std::string &userName, std::string &tempPwd,
                             std::string &devTag, std::string &imageData, std::string &strErr, qint64 &running)
{
    qint32 value = -1;
    // The checks fill the outputs one by one, so a failure midway leaves some of them set; the
    // lines below undo that.
    if (answer.count() == 7 && answer.intAt(0, value) && answer.bytesAt(1, userName) && answer.bytesAt(2, tempPwd)
        && answer.bytesAt(3, devTag) && answer.bytesAt(4, imageData) && answer.bytesAt(5, strErr)
        && answer.int64At(6, running)) {
        code = value;
        return true;
    }
    // Wiped before clear(), which may leave the characters in the string's buffer.
    if (!tempPwd.empty())
        tqm_public::CSecretWipe::wipe(&tempPwd[0], tempPwd.size());
    userName.clear();
    tempPwd.clear();
    devTag.clear();
    imageData.clear();
    strErr.clear();
    code = -1;
    return false;
}

void CIdentifyMemory::take(const CPermMessage &answer)
{
    if (final())
        return;
    qint64 running = 0;
    qint32 code = 0;
    if (answer.count() != 7 || !answer.intAt(0, code) || !answer.int64At(6, running))
        return;
    m_answer = answer;
    m_holds = true;
    m_running = running;
}

int CIdentifyMemory::report(std::string &userName, std::string &tempPwd, std::string &devTag,
                            std::string &imageData, std::string &strErr)
{
    int code = -1;
    qint64 running = 0;
    unpack(m_answer, code, userName, tempPwd, devTag, imageData, strErr, running);
    // Comes after unpack(), as clear() discards the message that is read there.
    if (final())
        clear();
    return code;
}

void CIdentifyMemory::clear()
{
    m_answer = CPermMessage(); // the assignment wipes the one-time password held
    m_holds = false;
    m_running = 0;
}

} // namespace tqm_service
