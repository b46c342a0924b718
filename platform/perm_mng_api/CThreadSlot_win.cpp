#include "CThreadSlot.h"

#include <QtGlobal>

#include <windows.h>

namespace tqm_service {

namespace {

// What a fiber-local slot holds: the value with its destroy function, which
// the slot's callback cannot be handed otherwise.
struct SEntry
{
    CThreadSlot::Destroy destroy;
    void *value;
};

// Windows calls it on the ending thread itself, before the runtime frees
// anything of that thread.
void WINAPI destroyEntry(void *data)
{
    if (!data)
        return;
    auto *entry = static_cast<SEntry *>(data);
    entry->destroy(entry->value);
    delete entry;
}

} // namespace

CThreadSlot::CThreadSlot(Destroy destroy)
    : m_destroy(destroy)
    , m_key(FlsAlloc(destroyEntry))
{
    if (m_key == FLS_OUT_OF_INDEXES)
        qFatal("no fiber-local slot left for a thread's state");
}

void *CThreadSlot::value() const
{
    const auto *entry = static_cast<const SEntry *>(FlsGetValue(m_key));
    return entry ? entry->value : nullptr;
}

void CThreadSlot::setValue(void *value)
{
    auto *entry = new SEntry{m_destroy, value};
    if (!FlsSetValue(m_key, entry))
        qFatal("a thread's state cannot be kept in its fiber-local slot");
}

void CThreadSlot::destroyValue()
{
    auto *const entry = static_cast<SEntry *>(FlsGetValue(m_key));
    if (!entry)
        return;
    // Cleared first, so that the thread's end finds nothing to destroy.
    if (!FlsSetValue(m_key, nullptr))
        qFatal("a thread's state cannot be cleared from its fiber-local slot");
    entry->destroy(entry->value);
    delete entry;
}

} // namespace tqm_service
