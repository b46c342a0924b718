#ifndef CHOSTSESSION_H
#define CHOSTSESSION_H

#include "CUserGroupList.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVariantList>

class CPanelProxy;
class CResultLog;

// What the host does with the panel, for the window and for scripts alike:
// each call goes to the panel and its answer into the result log. After an
// identification with code 0 it logs the identified user in with the
// temporary password, as the station does. No password reaches the log.
class CHostSession : public QObject
{
    Q_OBJECT

public:
    CHostSession(CPanelProxy *panel, CResultLog *log, QObject *parent = nullptr);

    bool identify();
    void cancel();
    QString login(const QString &userName, const QString &password, int groupId, int minutes);
    int check(const QString &userName, const QString &password);

    // Session length of the login that follows an identification.
    void setSessionMinutes(int minutes);
    int sessionMinutes() const;

    bool cycleRunning() const;
    qint64 cycleElapsedMs() const;
    // The groups of the last identified user.
    const CUserGroupList &groups() const;

    // What a log shows instead of a password.
    static QString masked(const QString &secret);

signals:
    void cycleChanged(bool running);
    void identified(const QString &userName);
    void groupsChanged();
    void loginAnswered(const QString &answer);
    void checkAnswered(int code);
    // An identification ended and the host has done all it does about it.
    // message: the user's name for code 0, the service's text otherwise.
    void resultHandled(int code, const QString &message);

private slots:
    void onIdentifyResult(int code, const QString &userName, const QString &tempPwd,
                          const QString &devTag, const QVariantList &userGroup,
                          const QString &strErr);

private:
    QString loginAs(const QString &trigger, const QString &userName, const QString &password,
                    int groupId, int minutes);
    void stopCycle();

    CPanelProxy *m_panel;
    CResultLog *m_log;
    CUserGroupList m_groups;
    // Valid while an identification runs.
    QElapsedTimer m_cycleClock;
    int m_sessionMinutes = 30;
};

#endif
