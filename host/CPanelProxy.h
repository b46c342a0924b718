#ifndef CPANELPROXY_H
#define CPANELPROXY_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

// Talks to a panel as the station host does: its slots by name through the
// meta-object, its result signal by its normalized signature. It needs no
// header of the panel's class.
class CPanelProxy : public QObject
{
    Q_OBJECT

public:
    explicit CPanelProxy(QObject *panel, QObject *parent = nullptr);

    // The first slot or signal, by signature, that the panel lacks; empty
    // when it has them all. The other calls assume an empty answer.
    QString missingMethod() const;

    // Connects the panel's result signal to identifyResult; false when the
    // panel lacks it or the connection is refused.
    bool connectPanel();

    bool identify();
    void cancel();
    QString login(const QString &userName, const QString &password, int groupId, int expireTime);
    int check(const QString &userName, const QString &password);

signals:
    // The panel's BIdentifyResult, passed on after the panel's tick is over.
    void identifyResult(int code, const QString &userName, const QString &tempPwd,
                        const QString &devTag, const QVariantList &userGroup,
                        const QString &strErr);

private:
    QPointer<QObject> m_panel;
    // The panel's result signal, looked up once for the check and the connection.
    int m_resultSignal;
};

#endif
