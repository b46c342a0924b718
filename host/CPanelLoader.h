#ifndef CPANELLOADER_H
#define CPANELLOADER_H

#include <QString>
#include <QStringList>

class CPluginWidgetInterface;
class QPluginLoader;
class QWidget;

// Loads one widget plugin as the station host does: by file, checked by the
// interface identifier in its metadata, cast to CPluginWidgetInterface.
class CPanelLoader
{
public:
    enum class Outcome {
        Loaded,
        CannotLoad,     // not a plugin, or the library or its object fails to load
        OtherInterface, // a plugin, but of another interface
        RefusesCast,    // the right identifier, but the object is no CPluginWidgetInterface
    };

    CPanelLoader();
    ~CPanelLoader();
    CPanelLoader(const CPanelLoader &) = delete;
    CPanelLoader &operator=(const CPanelLoader &) = delete;

    // Library files in a folder, by name.
    static QStringList pluginFiles(const QString &folder);

    // Loads file; on anything but Loaded, errorString() names the file and the reason.
    Outcome load(const QString &file);
    QString errorString() const;
    QString fileName() const;

    // Asks the loaded plugin for a widget under parent; null on failure.
    QWidget *createWidget(QWidget *parent, bool editMode);

private:
    Outcome fail(Outcome outcome, const QString &reason);

    // Never unloaded: the widgets it made live in the host's window until exit.
    QPluginLoader *m_loader = nullptr;
    CPluginWidgetInterface *m_plugin = nullptr;
    QString m_file;
    QString m_error;
};

#endif
