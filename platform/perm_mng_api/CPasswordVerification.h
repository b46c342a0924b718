#ifndef TQM_SERVICE_CPASSWORDVERIFICATION_H
#define TQM_SERVICE_CPASSWORDVERIFICATION_H

#include "CPasswordHasher.h"

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <string>

namespace tqm_service {

// One password verified on a thread of a pool of its own while the caller
// goes on, so that the attempt's durable charge commits during the hash
// rather than before it. The caller keeps hash and password alive and
// unchanged until result() returned or this object is gone: the destructor
// waits for the verification, so no thread holds them afterwards. When no
// pool thread is free the verification runs in result(), on the caller's
// thread, after whatever the caller did meanwhile.
class CPasswordVerification
{
public:
    CPasswordVerification(const CPasswordHasher &hasher, const QByteArray &hash, const std::string &password);
    ~CPasswordVerification();
    CPasswordVerification(const CPasswordVerification &) = delete;
    CPasswordVerification &operator=(const CPasswordVerification &) = delete;

    // Waits for the verification: true when the password matches the hash.
    bool result();

private:
    class Job;

    void run();

    const CPasswordHasher m_hasher;
    const QByteArray &m_hash;
    const std::string &m_password;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_pooled = false; // a pool thread has it, or result() ran it
    bool m_finished = false;
    bool m_matches = false;
};

} // namespace tqm_service

#endif
