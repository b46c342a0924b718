#ifndef TQM_SERVICE_CIDENTIFYMEMORY_H
#define TQM_SERVICE_CIDENTIFYMEMORY_H

#include "CPermMessage.h"

#include <string>

namespace tqm_service {

// What a daemon client last heard of its identification: one answer of
// IdentifyResult, from its own poll or pushed by the daemon (IdentifyState),
// so that the panel's tick can answer from it without a round trip. It holds
// one answer at most, whatever the daemon sends. A final outcome (the
// identification no longer runs) is kept until it is reported, and then
// forgotten; a later push does not replace it.
class CIdentifyMemory
{
public:
    // The values of an IdentifyResult answer; false, with every output
    // cleared, when there are not those values.
    static bool unpack(const CPermMessage &answer, int &code, std::string &userName, std::string &tempPwd,
                       std::string &devTag, std::string &imageData, std::string &strErr, qint64 &running);

    // Keeps answer (well-formed, or it is ignored) unless a final one waits.
    void take(const CPermMessage &answer);
    bool holds() const { return m_holds; }
    bool final() const { return m_holds && m_running == 0; }
    qint64 running() const { return m_running; }
    // The answer held; a final one is forgotten as it is reported.
    int report(std::string &userName, std::string &tempPwd, std::string &devTag, std::string &imageData,
               std::string &strErr);
    void clear();

private:
    CPermMessage m_answer;
    bool m_holds = false;
    qint64 m_running = 0;
};

} // namespace tqm_service

#endif
