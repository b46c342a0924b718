/*
 * Loads a single plugin file in stages: the file must exist, its metadata must name the expected
 * interface, its object must be created, and that object must accept the cast. The first stage to
 * fail decides the Outcome and the error text. Only a full success leaves m_plugin set, and
 * createWidget depends on it.
 */
#include "CPanelLoader.h"

#include "CPluginWidgetInterface.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QVector>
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
        // Judges by the file name's suffix alone, so a listed file may still prove to be no plugin
        // in load.
        if (QLibrary::isLibrary(path))
            files << path;
    }
    return files;
}

CPanelLoader::Outcome CPanelLoader::fail(Outcome outcome, const QString &reason)
{
    // After a failed load createWidget returns null instead of using an earlier plugin.
    m_plugin = nullptr;
    m_error = QStringLiteral("%1: %2").arg(m_file, reason);
    return outcome;
}

CPanelLoader::Outcome CPanelLoader::load(const QString &file)
{
    // Deleting a QPluginLoader does not unload its library, so widgets made by an earlier plugin
    // keep their code.
    delete m_loader;
    m_plugin = nullptr;
    m_error.clear();
    m_file = QFileInfo(file).absoluteFilePath();
    m_loader = new QPluginLoader(m_file);

    if (!QFileInfo(m_file).isFile())
        return fail(Outcome::CannotLoad, QStringLiteral("no such file"));

    // The metadata is read without loading the library, so a plugin of
    // another interface never runs any of its code here.
    const QString iid = m_loader->metaData().value(QStringLiteral("IID")).toString();
    if (iid.isEmpty()) {
        // No identifier means no usable metadata; load is called here for the reason it leaves in
        // errorString.
        m_loader->load();
        return fail(Outcome::CannotLoad,
                    QStringLiteral("cannot load: %1").arg(m_loader->errorString()));
    }
    if (iid != QLatin1String(CPluginWidgetInterface_iid)) {
        return fail(Outcome::OtherInterface,
                    QStringLiteral("plugin of interface \"%1\", not \"%2\"")
                        .arg(iid, QLatin1String(CPluginWidgetInterface_iid)));
    }
    QObject *instance = m_loader->instance();
    if (!instance) {
        return fail(Outcome::CannotLoad,
                    QStringLiteral("cannot load: %1").arg(m_loader->errorString()));
    }
    m_plugin = qobject_cast<CPluginWidgetInterface *>(instance);
    if (!m_plugin) {
        return fail(Outcome::RefusesCast,
                    QStringLiteral("plugin object of class %1 refuses the cast to \"%2\"")
                        .arg(QLatin1String(instance->metaObject()->className()),
                             QLatin1String(CPluginWidgetInterface_iid)));
    }
    return Outcome::Loaded;
}

QString CPanelLoader::errorString() const
{
    return m_error;
}

QString CPanelLoader::fileName() const
{
    return m_file;
}

QWidget *CPanelLoader::createWidget(QWidget *parent, bool editMode)
{
    if (!m_plugin)
        return nullptr;
    // Starts null, so a plugin that reports success without setting it still yields null.
    QWidget *widget = nullptr;
    void *widgetObject = nullptr;
    if (!m_plugin->createWidget(parent, editMode, &widget, &widgetObject, QVector<void *>()))
        return nullptr;
    return widget;
}
