#include "CPanelLoader.h"

#include "CPluginWidgetInterface.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QWidget>

CPanelLoader::CPanelLoader() = default;

CPanelLoader::~CPanelLoader()
{
    delete m_loader;
}

QStringList CPanelLoader::pluginFiles(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        const QString path = dir.absoluteFilePath(name);
        if (QLibrary::isLibrary(path))
            files << path;
    }
    return files;
}

bool CPanelLoader::load(const QString &file)
{
    delete m_loader;
    m_plugin = nullptr;
    m_loader = new QPluginLoader(QFileInfo(file).absoluteFilePath());

    const QString iid = m_loader->metaData().value(QStringLiteral("IID")).toString();
    if (iid.isEmpty()) {
        m_loader->load();
        m_error = QStringLiteral("%1: not a plugin: %2").arg(file, m_loader->errorString());
        return false;
    }
    if (iid != QLatin1String(CPluginWidgetInterface_iid)) {
        m_error = QStringLiteral("%1: plugin has interface %2, not %3")
                      .arg(file, iid, QLatin1String(CPluginWidgetInterface_iid));
        return false;
    }
    QObject *instance = m_loader->instance();
    if (!instance) {
        m_error = QStringLiteral("%1: cannot load: %2").arg(file, m_loader->errorString());
        return false;
    }
    m_plugin = qobject_cast<CPluginWidgetInterface *>(instance);
    if (!m_plugin) {
        m_error = QStringLiteral("%1: plugin object refuses the cast to %2")
                      .arg(file, QLatin1String(CPluginWidgetInterface_iid));
        return false;
    }
    return true;
}

QString CPanelLoader::errorString() const
{
    return m_error;
}

QWidget *CPanelLoader::createWidget(QWidget *parent, bool editMode)
{
    if (!m_plugin)
        return nullptr;
    QWidget *widget = nullptr;
    void *widgetObject = nullptr;
    if (!m_plugin->createWidget(parent, editMode, &widget, &widgetObject, QVector<void *>()))
        return nullptr;
    return widget;
}
