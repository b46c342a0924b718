#ifndef TQM_SERVICE_CSODIUM_H
#define TQM_SERVICE_CSODIUM_H

namespace tqm_service {

// libsodium, initialised once for the whole library.
class CSodium
{
public:
    // sodium_init picks the fastest implementations and seeds the random
    // source; false when libsodium cannot be used.
    static bool ready();
};

} // namespace tqm_service

#endif
