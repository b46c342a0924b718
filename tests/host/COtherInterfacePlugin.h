#ifndef COTHERINTERFACEPLUGIN_H
#define COTHERINTERFACEPLUGIN_H

#include <QObject>

// A well-formed plugin of an interface the host does not serve.
class COtherInterfacePlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "tqm.OtherInterface/1.0")

public:
    explicit COtherInterfacePlugin(QObject *parent = nullptr);
};

#endif
