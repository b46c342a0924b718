// The plugin module as a host sees it: the real BIWidget library loaded
// through QPluginLoader, its metadata, the one plugin object, the casts the
// host relies on and the widget factory.

#include "CPluginWidgetInterface.h"
#include "CSourceHome.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLibrary>
#include <QMetaObject>
#include <QPixmap>
#include <QPluginLoader>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

// The three outcomes of a qt_metacast call: no match, the address of the QObject part, or the
// address of the interface part. The last two differ because the plugin class inherits from both.
enum class Cast { Null, Object, Interface };

// The widget the factory hands out is a CBIWidget; its type is private to the
// plugin, so it is recognised by its meta-object and its run-mode timer.
bool isPanel(const QWidget *widget)
{
    // The name is compared as text because the test cannot link against the class. A null widget
    // gives false, so this also catches a factory that handed out nothing.
    return widget && qstrcmp(widget->metaObject()->className(), "CBIWidget") == 0;
}

bool hasPollTimer(const QWidget *widget)
{
    // The search stops at direct children, so a timer belonging to a nested widget does not count.
    // The widget must not be null; callers check isPanel first.
    return widget->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

} // namespace

// Needed so that Cast can be a test data column and be fetched with QFETCH. The macro must stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Cast)

class TestPluginModule : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in declaration order, this one first, and skips the others if it
    // fails. The tests therefore use m_loader without checking it.
    void initTestCase();

    void metaData();
    void entryPointsExported();
    void instanceIsShared();
    void deletedInstanceIsReplaced_data();
    void deletedInstanceIsReplaced();
    void cast_data();
    void cast();
    void metaObjectAddsNothing();
    void metacallReachesQObject();
    void createWidget_data();
    void createWidget();
    void createWidgetIgnoresPtrVec_data();
    void createWidgetIgnoresPtrVec();
    void widgetsAreIndependent();
    void widgetsOutliveThePluginObject();
    void releaseHasNoEffect();

private:
    QObject *plugin();
    CPluginWidgetInterface *factory();

    // Removed together with the test object, so the path in the environment stays valid through
    // all tests.
    QTemporaryDir m_home;
    std::unique_ptr<QPluginLoader> m_loader;
};

QObject *TestPluginModule::plugin()
{
    // The loader creates the object when none is alive, so after a delete this returns a new one.
    // Don't keep the returned pointer across a test that deletes the object.
    return m_loader->instance();
}

CPluginWidgetInterface *TestPluginModule::factory()
{
    // The cast goes through the plugin's own qt_metacast with the interface id and yields null if
    // that id is not accepted.
    return qobject_cast<CPluginWidgetInterface *>(plugin());
}

void TestPluginModule::initTestCase()
{
    // The panel reads its face image from the product home; give it one of
    // its own so the test sees the shipped default resources only.
    QVERIFY(m_home.isValid());
    // An empty string means the copy succeeded; otherwise it is the message shown on failure.
    const QString copyError = copySourceHome(m_home.path());
    QVERIFY2(copyError.isEmpty(), qPrintable(copyError));
    // Set before the plugin is loaded, so none of its code can run with a different home.
    qputenv("TQM_PRODUCT_HOME", QFile::encodeName(m_home.path()));

    const QString pluginDir = qEnvironmentVariable("BI_PLUGIN_DIR");
    QVERIFY2(!pluginDir.isEmpty(), "BI_PLUGIN_DIR is not set");
    // The file name macro must expand to a string literal, as it is joined to the slash at compile
    // time.
    const QString file = pluginDir + QStringLiteral("/" BI_PLUGIN_FILE_NAME);
    QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    m_loader.reset(new QPluginLoader(file));
    // Loading explicitly reports the loader's error here, instead of a null instance in a later
    // test.
    QVERIFY2(m_loader->load(), qPrintable(m_loader->errorString()));
}

void TestPluginModule::metaData()
{
    const QJsonObject meta = m_loader->metaData();
    QCOMPARE(meta.value(QStringLiteral("IID")).toString(), QStringLiteral(CPluginWidgetInterface_iid));
    QCOMPARE(meta.value(QStringLiteral("className")).toString(), QStringLiteral("CBIPluginWidget"));

    // The toolkit marks a plugin built without QT_NO_DEBUG as debug; the build
    // type of this tree says which one the plugin was.
    QVERIFY(meta.value(QStringLiteral("debug")).isBool());
    // The macro must be a number: 0 becomes false and 1 becomes true.
    QCOMPARE(meta.value(QStringLiteral("debug")).toBool(), bool(BI_PLUGIN_DEBUG));

    // Qt 5.15 stores major and minor in the block; the loader reads the
    // version back with a zero patch level.
    QVERIFY(meta.value(QStringLiteral("version")).isDouble());
    // For Qt 5.15 the expected value is 0x050F00, whichever patch release the test is built with.
    QCOMPARE(meta.value(QStringLiteral("version")).toInt(),
             QT_VERSION_CHECK(QT_VERSION_MAJOR, QT_VERSION_MINOR, 0));

    // The plugin supplies no metadata of its own: the key is left out of the
    // block, and a host reading it gets an empty object.
    const QJsonValue own = meta.value(QStringLiteral("MetaData"));
    // toObject() turns a value of a wrong type, such as a string, into an empty object too, so the
    // emptiness check alone would let it pass.
    QVERIFY(own.isUndefined() || own.isObject());
    QVERIFY(own.toObject().isEmpty());

    // The identifier in the metadata is the one the cast accepts.
    const QByteArray iid = meta.value(QStringLiteral("IID")).toString().toLatin1();
    QVERIFY(plugin()->qt_metacast(iid.constData()) != nullptr);
}

void TestPluginModule::entryPointsExported()
{
    // A second handle to the library already loaded by m_loader, used to look up the two C
    // functions that Qt's plugin macro exports.
    QLibrary library(m_loader->fileName());
    QVERIFY(library.load());
    using Query = const char *(*)();
    using Instance = QObject *(*)();
    const auto query = reinterpret_cast<Query>(library.resolve("qt_plugin_query_metadata"));
    const auto instance = reinterpret_cast<Instance>(library.resolve("qt_plugin_instance"));
    QVERIFY(query);
    QVERIFY(instance);

    // The block begins with the toolkit's marker.
    QVERIFY(QByteArray(query(), 12) == QByteArrayLiteral("QTMETADATA !"));
    // The exported function and the loader must hand out the same object, since both reach the one
    // instance kept inside the library.
    QCOMPARE(instance(), plugin());
}

void TestPluginModule::instanceIsShared()
{
    QObject *first = plugin();
    QVERIFY(first);
    QCOMPARE(plugin(), first);
    // The temporary loader goes away at once, but destroying a QPluginLoader does not unload the
    // library, so the object stays valid.
    QCOMPARE(QPluginLoader(m_loader->fileName()).instance(), first);
    QVERIFY(first->parent() == nullptr);
}

void TestPluginModule::deletedInstanceIsReplaced_data()
{
    QTest::addColumn<bool>("throughInterface");
    QTest::newRow("delete as QObject") << false;
    QTest::newRow("delete as CPluginWidgetInterface") << true;
}

void TestPluginModule::deletedInstanceIsReplaced()
{
    QFETCH(bool, throughInterface);

    // A guarded pointer: it becomes null on deletion, which is checked below without touching
    // freed memory.
    QPointer<QObject> old = plugin();
    QVERIFY(old);
    QSignalSpy destroyed(old.data(), &QObject::destroyed);
    if (throughInterface) {
        CPluginWidgetInterface *iface = qobject_cast<CPluginWidgetInterface *>(old.data());
        QVERIFY(iface);
        // The interface part starts at another address than the object, so deleting through it
        // works only by way of a virtual destructor that finds the whole object.
        QVERIFY(static_cast<void *>(iface) != static_cast<void *>(old.data()));
        delete iface;
    } else {
        delete old.data();
    }
    // QObject's destructor ran, so the whole chain did.
    QCOMPARE(destroyed.count(), 1);
    QVERIFY(old.isNull());

    // The new address is not compared with the old one, because the allocator may reuse the same
    // memory.
    QObject *replacement = plugin();
    QVERIFY(replacement);
    QCOMPARE(plugin(), replacement);
    QCOMPARE(qstrcmp(replacement->metaObject()->className(), "CBIPluginWidget"), 0);
    QVERIFY(qobject_cast<CPluginWidgetInterface *>(replacement));
}

void TestPluginModule::cast_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<Cast>("expected");

    QTest::newRow("null") << QByteArray() << Cast::Null;
    QTest::newRow("class") << QByteArrayLiteral("CBIPluginWidget") << Cast::Object;
    QTest::newRow("interface class") << QByteArrayLiteral("CPluginWidgetInterface") << Cast::Interface;
    // The id is spelled out rather than taken from the macro, so a changed id makes this row fail.
    QTest::newRow("interface id") << QByteArrayLiteral("tqm.PluginWidgetInterface/1.0") << Cast::Interface;
    QTest::newRow("QObject") << QByteArrayLiteral("QObject") << Cast::Object;
    // An empty name is not a null one: here qt_metacast gets a valid pointer to an empty string.
    QTest::newRow("empty") << QByteArrayLiteral("") << Cast::Null;
    QTest::newRow("widget class") << QByteArrayLiteral("CBIWidget") << Cast::Null;
    QTest::newRow("QWidget") << QByteArrayLiteral("QWidget") << Cast::Null;
    // This row and the three below check that names match exactly, with no tolerance for case,
    // version, a shortened id or trailing space.
    QTest::newRow("other case") << QByteArrayLiteral("cbipluginwidget") << Cast::Null;
    QTest::newRow("other version") << QByteArrayLiteral("tqm.PluginWidgetInterface/1.1") << Cast::Null;
    QTest::newRow("id prefix") << QByteArrayLiteral("tqm.PluginWidgetInterface") << Cast::Null;
    QTest::newRow("trailing space") << QByteArrayLiteral("CPluginWidgetInterface ") << Cast::Null;
}

void TestPluginModule::cast()
{
    QFETCH(QByteArray, name);
    QFETCH(Cast, expected);

    QObject *object = plugin();
    // constData() of a null QByteArray points to an empty string and is never nullptr, so the null
    // row has to be translated by hand.
    void *result = object->qt_metacast(name.isNull() ? nullptr : name.constData());
    switch (expected) {
    case Cast::Null:
        QCOMPARE(result, nullptr);
        break;
    case Cast::Object:
        QCOMPARE(result, static_cast<void *>(object));
        break;
    case Cast::Interface: {
        // The interface is the second base, right behind the QObject part,
        // and a call through it reaches this plugin's factory.
        QVERIFY(result);
        // The difference is taken in bytes. QObject holds a virtual table pointer and a data
        // pointer, so on a 64-bit platform the expected offset is 16.
        QCOMPARE(static_cast<char *>(result) - reinterpret_cast<char *>(object),
                 static_cast<std::ptrdiff_t>(sizeof(QObject)));
        QCOMPARE(result, static_cast<void *>(qobject_cast<CPluginWidgetInterface *>(object)));
        QWidget *widget = nullptr;
        void *widgetObject = nullptr;
        QVERIFY(static_cast<CPluginWidgetInterface *>(result)->createWidget(
            nullptr, true, &widget, &widgetObject, QVector<void *>()));
        // Created without a parent, the panel belongs to the test and is freed at the end of this
        // case.
        std::unique_ptr<QWidget> owned(widget);
        QVERIFY(isPanel(widget));
        break;
    }
    }
}

void TestPluginModule::metaObjectAddsNothing()
{
    const QMetaObject *meta = plugin()->metaObject();
    const QMetaObject &base = QObject::staticMetaObject;
    QVERIFY(meta != &base);
    QCOMPARE(meta->className(), "CBIPluginWidget");
    QCOMPARE(meta->superClass(), &base);
    // These counts include inherited entries, so being equal to QObject's means the class declares
    // none of its own.
    QCOMPARE(meta->methodCount(), base.methodCount());
    QCOMPARE(meta->propertyCount(), base.propertyCount());
    QCOMPARE(meta->enumeratorCount(), base.enumeratorCount());
    QCOMPARE(meta->classInfoCount(), base.classInfoCount());
    // Constructors are not inherited in the count; 0 means none is marked invokable.
    QCOMPARE(meta->constructorCount(), 0);
}

void TestPluginModule::metacallReachesQObject()
{
    // Property writes and invocations by name go through qt_metacall, which
    // hands them on to QObject.
    QObject *object = plugin();
    // setProperty returns true only for a declared property; an unknown name would become a
    // dynamic one and return false.
    QVERIFY(object->setProperty("objectName", QStringLiteral("factory")));
    QCOMPARE(object->objectName(), QStringLiteral("factory"));
    QCOMPARE(object->property("objectName").toString(), QStringLiteral("factory"));
    // The object is shared by all tests, so the name is put back to empty.
    object->setObjectName(QString());
}

void TestPluginModule::createWidget_data()
{
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<bool>("editMode");

    QTest::newRow("parent, run mode") << true << false;
    QTest::newRow("parent, edit mode") << true << true;
    QTest::newRow("no parent, run mode") << false << false;
    QTest::newRow("no parent, edit mode") << false << true;
}

void TestPluginModule::createWidget()
{
    QFETCH(bool, withParent);
    QFETCH(bool, editMode);

    QWidget host;
    QWidget *parent = withParent ? &host : nullptr;
    QWidget *widget = nullptr;
    void *widgetObject = nullptr;
    QVERIFY(factory()->createWidget(parent, editMode, &widget, &widgetObject, QVector<void *>()));
    // With a parent, host deletes the panel; without one, this pointer must.
    std::unique_ptr<QWidget> owned(withParent ? nullptr : widget);

    QVERIFY(isPanel(widget));
    QCOMPARE(widgetObject, static_cast<void *>(widget));
    QCOMPARE(widget->parentWidget(), parent);
    // Direct children only, or the label inside the panel would be counted as well.
    QCOMPARE(host.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(),
             withParent ? 1 : 0);

    // Only a run-mode panel polls the service.
    QCOMPARE(hasPollTimer(widget), !editMode);

    // The real module finds the shipped default face in the product home.
    const QLabel *label = widget->findChild<QLabel *>();
    QVERIFY(label);
    QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());
}

void TestPluginModule::createWidgetIgnoresPtrVec_data()
{
    QTest::addColumn<QVector<void *>>("ptrVec");

    // Each row passes through the same checks: the panel is created as usual whatever the vector
    // holds.
    QTest::newRow("empty") << QVector<void *>();
    QTest::newRow("null entries") << QVector<void *>(3, nullptr);
    // Pointers that point nowhere: reading through one would fault (and
    // AddressSanitizer would say so).
    QTest::newRow("wild entries") << QVector<void *>{reinterpret_cast<void *>(quintptr(0x10)),
                                                     reinterpret_cast<void *>(~quintptr(0))};
    QTest::newRow("many entries") << QVector<void *>(4096, reinterpret_cast<void *>(quintptr(0x1)));
}

void TestPluginModule::createWidgetIgnoresPtrVec()
{
    QFETCH(QVector<void *>, ptrVec);

    const QVector<void *> before = ptrVec;
    QWidget host;
    QWidget *widget = nullptr;
    void *widgetObject = nullptr;
    QVERIFY(factory()->createWidget(&host, true, &widget, &widgetObject, ptrVec));
    QVERIFY(isPanel(widget));
    QCOMPARE(widgetObject, static_cast<void *>(widget));
    QCOMPARE(widget->parentWidget(), &host);
    // Compares the pointer values without following them, so the wild entries are harmless here
    // too.
    QCOMPARE(ptrVec, before);
}

void TestPluginModule::widgetsAreIndependent()
{
    QWidget host;
    QWidget *first = nullptr;
    QWidget *second = nullptr;
    void *firstObject = nullptr;
    void *secondObject = nullptr;
    QVERIFY(factory()->createWidget(&host, false, &first, &firstObject, QVector<void *>()));
    QVERIFY(factory()->createWidget(&host, true, &second, &secondObject, QVector<void *>()));

    QVERIFY(first != second);
    QCOMPARE(firstObject, static_cast<void *>(first));
    QCOMPARE(secondObject, static_cast<void *>(second));
    QVERIFY(first->layout() != second->layout());
    QVERIFY(first->findChild<QLabel *>() != second->findChild<QLabel *>());
    // The second, an edit-mode panel, did not change the first.
    QVERIFY(hasPollTimer(first));
    QVERIFY(!hasPollTimer(second));

    // Guarded, so that a deletion of the first panel taking the second with it shows as null.
    QPointer<QWidget> survivor = second;
    delete first;
    QVERIFY(survivor);
    QVERIFY(survivor->layout());
    QCOMPARE(survivor->layout()->count(), 1);
    QVERIFY(survivor->findChild<QLabel *>());
    // Deleting a child removes it from its parent, which leaves one of the two panels.
    QCOMPARE(host.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

void TestPluginModule::widgetsOutliveThePluginObject()
{
    QWidget *widget = nullptr;
    void *widgetObject = nullptr;
    QVERIFY(factory()->createWidget(nullptr, false, &widget, &widgetObject, QVector<void *>()));
    std::unique_ptr<QWidget> owned(widget);
    QPointer<QWidget> alive = widget;

    // The panel has no link of ownership to the plugin object. Later tests get a replacement
    // object through plugin().
    delete plugin();
    QVERIFY(alive);
    QVERIFY(hasPollTimer(widget));
    QCOMPARE(widget->layout()->count(), 1);
}

void TestPluginModule::releaseHasNoEffect()
{
    // Guards the same object that iface points into. It is checked after each release() and before
    // iface is used again, so a release() that deleted the object would fail the test rather than
    // crash it.
    QPointer<QObject> object = plugin();
    CPluginWidgetInterface *iface = factory();
    QWidget host;

    iface->release();
    QVERIFY(object);
    QWidget *first = nullptr;
    void *firstObject = nullptr;
    QVERIFY(iface->createWidget(&host, false, &first, &firstObject, QVector<void *>()));
    QPointer<QWidget> firstAlive = first;

    iface->release();
    QVERIFY(object);
    QWidget *second = nullptr;
    void *secondObject = nullptr;
    QVERIFY(iface->createWidget(&host, true, &second, &secondObject, QVector<void *>()));
    QPointer<QWidget> secondAlive = second;

    iface->release();
    QVERIFY(object);
    // Had the object been deleted, plugin() would return a replacement instead.
    QCOMPARE(plugin(), object.data());
    QVERIFY(firstAlive);
    QVERIFY(secondAlive);
    QCOMPARE(first->parentWidget(), &host);
    QCOMPARE(second->parentWidget(), &host);
    QVERIFY(hasPollTimer(first));
    // A timer that merely exists is not enough; it must still be running after three releases.
    QVERIFY(first->findChild<QTimer *>()->isActive());
    QCOMPARE(first->layout()->count(), 1);
    QCOMPARE(second->layout()->count(), 1);
}

// With Qt Widgets in the build this creates a QApplication, without which no QWidget can be
// constructed.
QTEST_MAIN(TestPluginModule)
#include "tst_plugin_module.moc"
