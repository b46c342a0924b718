#ifndef CPANELLOADER_H
#define CPANELLOADER_H

#include <QString>
#include <QStringList>

class CPluginWidgetInterface;
class QPluginLoader;
class QWidget;

// Loads widget plugins as the station host does: by file, checked by the
// interface identifier in their metadata, cast to CPluginWidgetInterface.
class CPanelLoader
{
public:
    CPanelLoader();
    ~CPanelLoader();
    CPanelLoader(const CPanelLoader &) = delete;
    CPanelLoader &operator=(const CPanelLoader &) = delete;

    // Plugin files in a folder, by name.
    static QStringList pluginFiles(const QString &folder);

    // Loads file; false with errorString() set when it is no widget plugin.
    bool load(const QString &file);
    QString errorString() const;

    // Asks the loaded plugin for a widget under parent; null on failure.
    QWidget *createWidget(QWidget *parent, bool editMode);

private:
    QPluginLoader *m_loader = nullptr;
    CPluginWidgetInterface *m_plugin = nullptr;
    QString m_error;
};

#endif
