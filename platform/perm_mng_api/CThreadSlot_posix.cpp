/*
 * Keeps one pointer for each thread under a pthread key. The key's destructor hands a value that
 * is not null to the destroy function at the thread's end; destroyValue() does so earlier.
 */
#include "CThreadSlot.h"

#include <QtGlobal>

#include <pthread.h>

namespace tqm_service {

CThreadSlot::CThreadSlot(Destroy destroy)
    : m_destroy(destroy)
{
    pthread_key_t key;
    if (pthread_key_create(&key, destroy) != 0)
        qFatal("no thread-specific key left for a thread's state");
    m_key = static_cast<unsigned long>(key);
}

void *CThreadSlot::value() const
{
    return pthread_getspecific(static_cast<pthread_key_t>(m_key));
}

void CThreadSlot::setValue(void *value)
{
    if (pthread_setspecific(static_cast<pthread_key_t>(m_key), value) != 0)
        qFatal("a thread's state cannot be kept in its thread-specific key");
}

void CThreadSlot::destroyValue()
{
    void *const own = value();
    if (!own)
        return;
    // Cleared first, so that the thread's end finds nothing to destroy.
    setValue(nullptr);
    // If the destroy function asks for value(), it gets null.
    m_destroy(own);
}

} // namespace tqm_service
