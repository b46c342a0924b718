#include "CPasswordVerification.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

namespace tqm_service {

namespace {

// Each caller waits for its own verification, so the pool never holds more
// than the calls under way; its bound only keeps a flood of them from
// making threads without end (past it a call verifies on its own thread).
QThreadPool &verificationPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(qMax(16, 4 * QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

} // namespace

class CPasswordVerification::Job : public QRunnable
{
public:
    explicit Job(CPasswordVerification &verification)
        : m_verification(verification)
    {
    }
    void run() override { m_verification.run(); }

private:
    CPasswordVerification &m_verification;
};

CPasswordVerification::CPasswordVerification(const CPasswordHasher &hasher, const QByteArray &hash,
                                             const std::string &password)
    : m_hasher(hasher)
    , m_hash(hash)
    , m_password(password)
{
    auto *job = new Job(*this);
    m_pooled = verificationPool().tryStart(job);
    if (!m_pooled)
        delete job;
}

CPasswordVerification::~CPasswordVerification()
{
    result();
}

void CPasswordVerification::run()
{
    const bool matches = m_hasher.verify(m_hash, m_password);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_matches = matches;
    m_finished = true;
    m_done.notify_all();
}

bool CPasswordVerification::result()
{
    if (!m_pooled) {
        m_pooled = true; // verified here, once
        run();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_finished; });
    return m_matches;
}

} // namespace tqm_service
