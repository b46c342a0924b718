#ifndef CTHREADVALUE_H
#define CTHREADVALUE_H

#include "CThreadSlot.h"

namespace tqm_service {

// One T for each thread, made on the thread's first use and destroyed on
// that thread as CThreadSlot destroys its values. Made once and never
// destroyed, as its slot must outlive every thread.
template <typename T>
class CThreadValue
{
public:
    // The calling thread's T, made now if it has none.
    T &local()
    {
        T *value = find();
        if (!value) {
            value = new T;
            m_slot.setValue(value);
        }
        return *value;
    }
    // The calling thread's T; null while it has none.
    T *find() const { return static_cast<T *>(m_slot.value()); }
    // Destroys the calling thread's T now.
    void reset() { m_slot.destroyValue(); }

private:
    CThreadSlot m_slot{[](void *value) { delete static_cast<T *>(value); }};
};

} // namespace tqm_service

#endif // CTHREADVALUE_H
