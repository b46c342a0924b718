#ifndef TQM_SERVICE_CPERMOPERATION_H
#define TQM_SERVICE_CPERMOPERATION_H

#include <QtGlobal>

namespace tqm_service {

// The operations a client asks the permission daemon for, as numbered on
// the wire. A number is never reused for another meaning; a new operation
// takes a new number. Each call's values, and its answer's, are listed with
// CPermCallHandler, which decodes them.
namespace CPermOperation {
enum : quint16 {
    Init = 1,
    UserLogin = 2,
    StartIdentify = 3,
    IdentifyResult = 4,
    CancelIdentify = 5,
    CheckPassword = 6,
    UserGroups = 7,
};
} // namespace CPermOperation

} // namespace tqm_service

#endif
