#ifndef CFAKEPANEL_H
#define CFAKEPANEL_H

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

// A panel with the face login panel's signal and slots, by the same names
// and signatures, that records each call. Tests emit its signal themselves.
class CFakePanel : public QWidget
{
    Q_OBJECT

public:
    explicit CFakePanel(QWidget *parent = nullptr);

    // Calls in order, as "name(arg,arg,...)".
    QStringList calls;
    bool startAnswer = true;
    QString loginAnswer = QStringLiteral("0");
    int checkAnswer = 0;

signals:
    void BIdentifyResult(int code, const QString &userName, const QString &tempPwd,
                         const QString &devTag, const QVariantList &userGroup,
                         const QString &strErr = QString());

public slots:
    bool slotBIdentify();
    void slotCancelBIdentify();
    QString sysLogin(const QString &userName, const QString &passWord, int groupId,
                     int expireTime);
    int checkUserValid(const QString &strUserName, const QString &password);
};

#endif
