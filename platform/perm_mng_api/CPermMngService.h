#ifndef TQM_SERVICE_CPERMMNGSERVICE_H
#define TQM_SERVICE_CPERMMNGSERVICE_H

#include "CIdentification.h"
#include "perm_mng_api/CPermMngApi.h"
#include "perm_mng_api/perm_mng_api_export.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tqm_service {

class CPermStore;
struct SAuditEntry;
struct SPermUser;

// The permission service of one profile over its user store. Each calling
// thread gets a connection of its own; the store is opened on demand, so a
// store that was unavailable is used as soon as it is back.
class PERM_MNG_API_EXPORT CPermMngService : public CPermMngApi
{
public:
    // Longest user name, in bytes, that the store accepts.
    static constexpr std::size_t kMaxNameBytes = 256;

    explicit CPermMngService(const QString &profile);
    ~CPermMngService() override;

    int init() override;
    int userLogin(const std::string &userName, const std::string &password, int groupId,
                  int expireTime, const std::string &auditNote, bool verifyOnly) override;
    int startBIdentify() override;
    int getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                           std::string &imageData, std::string &strErr) override;
    int cancelBIdentify() override;
    int checkUserPwd(const std::string &userName, const std::string &password) override;
    int getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups) override;

    // Closes every connection of this object, as the process ends; no other
    // call may run meanwhile.
    void closeStores();

private:
    enum class Check { Login, VerifyOnly, Password };

    // This thread's store, opened; null when it cannot be opened.
    CPermStore *store();
    int resolve(CPermStore &store, const std::string &userName, bool utf8First, SPermUser &user);
    int lookUp(CPermStore &store, const QString &name, SPermUser &user);
    // The entry is the call's audit row, its note the session's note; audited
    // tells that the row went in with the call's last change.
    int authenticate(CPermStore &store, const std::string &userName, const std::string &password,
                     Check check, int groupId, int expireTime, SAuditEntry &entry, bool &audited);
    int checkPassword(CPermStore &store, const SPermUser &user, const std::string &password, Check check,
                      SAuditEntry &entry, bool &audited, qint64 &oneTimeId);
    int spendOneTimePassword(CPermStore &store, const SPermUser &user, qint64 oneTimeId);
    int openSession(CPermStore &store, const SPermUser &user, int group, int expireTime, qint64 oneTimeId,
                    SAuditEntry &entry, bool &audited);
    int selectGroup(CPermStore &store, const SPermUser &user, int groupId, int &selected);
    // change sets the entry's code; the row commits with the change or not at all.
    bool changeAudited(CPermStore &store, SAuditEntry &entry, bool &audited, const std::function<bool()> &change);
    void audit(CPermStore &store, SAuditEntry entry, int code);

    const QString m_profile;
    const unsigned long long m_serial;
    std::mutex m_mutex;
    std::map<std::thread::id, std::unique_ptr<CPermStore>> m_stores;
    CIdentification m_identification;
};

} // namespace tqm_service

#endif
