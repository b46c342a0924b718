#ifndef CTHREADSLOT_H
#define CTHREADSLOT_H

namespace tqm_service {

// One pointer for each thread, handed to a destroy function on that thread
// when it ends, or at once by destroyValue(). It stands in for thread_local
// objects with destructors: MinGW's runtime frees a thread_local's storage
// when a thread of std::thread returns, before it runs that thread's
// thread_local destructors, which then work on freed memory. A slot lives
// as long as the process (its library is never unloaded): a thread may end
// after static destruction began, and its value is destroyed then too.
//
// Nothing is sure to destroy the value of a thread that ends with the
// process (the main thread: no pthread key destructor runs for it, and
// Windows runs fiber-local callbacks as a thread ends, not as the process
// does), so users call destroyValue() once a thread's value holds nothing
// more, when the last of what it keeps is closed.
class CThreadSlot
{
public:
    using Destroy = void (*)(void *value);

    explicit CThreadSlot(Destroy destroy);
    CThreadSlot(const CThreadSlot &) = delete;
    CThreadSlot &operator=(const CThreadSlot &) = delete;

    // The calling thread's value; null until it sets one.
    void *value() const;
    // Set once per thread: a value set replaces none.
    void setValue(void *value);
    // Destroys the calling thread's value now, on this thread, and leaves
    // it none; nothing is destroyed again when the thread ends.
    void destroyValue();

private:
    Destroy m_destroy;
    // A pthread_key_t or a fiber-local index.
    unsigned long m_key = 0;
};

} // namespace tqm_service

#endif // CTHREADSLOT_H
