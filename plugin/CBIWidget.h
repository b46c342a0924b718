#ifndef CBIWIDGET_H
#define CBIWIDGET_H

#include "perm_mng_api/CPermMngApi.h"

#include <boost/shared_ptr.hpp>

#include <QString>
#include <QVariantList>
#include <QWidget>

class QLabel;
class QTimer;

// The face login panel: shows a face picture, runs face identifications at
// the permission service and logs users in with a password. The host drives
// it through its slots by name and listens to BIdentifyResult.
class CBIWidget : public QWidget
{
    Q_OBJECT

public:
    CBIWidget(bool editMode, QWidget *parent);
    ~CBIWidget() override;

signals:
    // code 0: identified, with the user's data and groups (count, then name
    // and id of each group); 1 or 3: ended unidentified, with strErr.
    void BIdentifyResult(int code, const QString &userName, const QString &tempPwd,
                         const QString &devTag, const QVariantList &userGroup,
                         const QString &strErr = QString());

public slots:
    bool slotBIdentify();
    void slotCancelBIdentify();
    QString sysLogin(const QString &userName, const QString &passWord, int groupId,
                     int expireTime);
    int checkUserValid(const QString &strUserName, const QString &password);

private slots:
    void slotRecvBioResult();

private:
    void initWidget(bool editMode);
    void loadDefaultFace();

    QLabel *faceLabel;
    QTimer *pollTimer;
    boost::shared_ptr<tqm_service::CPermMngApi> permMng;
    bool identifying;
};

#endif
