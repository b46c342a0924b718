#ifndef TQM_SERVICE_CPERMMNGSERVICE_H
#define TQM_SERVICE_CPERMMNGSERVICE_H

#include "CIdentification.h"
#include "perm_mng_api/CPermMngApi.h"
#include "perm_mng_api/perm_mng_api_export.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tqm_service {

class CPermStore;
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
    int resolve(CPermStore &store, const std::string &userName, SPermUser &user);
    // oneTime: the password was one of the user's one-time passwords.
    int authenticate(CPermStore &store, const std::string &userName, const std::string &password,
                     Check check, int groupId, int expireTime, const std::string &note, bool &oneTime);
    int checkPassword(CPermStore &store, const SPermUser &user, const std::string &password, Check check,
                      bool &oneTime, qint64 &oneTimeId);
    int spendOneTimePassword(CPermStore &store, const SPermUser &user, qint64 oneTimeId);
    void resetFaceFallback(CPermStore &store);
    int selectGroup(CPermStore &store, const SPermUser &user, int groupId, int &selected);
    void audit(CPermStore &store, const std::string &userName, const QString &action, int code,
               const std::string &note);

    const QString m_profile;
    const unsigned long long m_serial;
    std::mutex m_mutex;
    std::map<std::thread::id, std::unique_ptr<CPermStore>> m_stores;
    CIdentification m_identification;
};

} // namespace tqm_service

#endif
