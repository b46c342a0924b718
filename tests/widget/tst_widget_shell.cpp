// The panel's shell: what it asks of the service in each mode, its poll
// timer, its meta-object interface as the host sees it, the default face
// image, its layout and the order in which it comes apart.

#include "CBIWidget.h"
#include "CPermMngDouble.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMetaMethod>
#include <QPaintDevice>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace {

using Ops = std::vector<std::string>;

// Qt messages seen while a capture is installed.
QStringList g_messages;

// A message handler is a plain function without a context pointer, so the text has to go to a
// global list. Nothing is passed on to the previous handler, and the message type is not kept.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}

// Collects every Qt message for its lifetime.
class MessageCapture
{
public:
    // The handler is installed first and the list cleared after, so each capture starts empty. Two
    // captures at once would share the one list.
    MessageCapture() : m_previous(qInstallMessageHandler(captureMessage)) { g_messages.clear(); }
    // Puts back the handler found at the start, also when a failing check leaves the test early.
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    QStringList messages() const { return g_messages; }

private:
    QtMessageHandler m_previous;
};

// Searches the whole tree below the widget and answers null unless there is exactly one label, so
// a second label makes the tests fail instead of being picked by chance.
QLabel *faceLabelOf(const QWidget &widget)
{
    const QList<QLabel *> labels = widget.findChildren<QLabel *>();
    return labels.size() == 1 ? labels.first() : nullptr;
}

// A null image stands for no label as well as for a label without a picture. The conversion to
// ARGB32 is needed because QImage's comparison also compares formats, and faceImage makes ARGB32.
QImage shownFace(const QWidget &widget)
{
    const QLabel *label = faceLabelOf(widget);
    if (!label)
        return QImage();
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    return pixmap.isNull() ? QImage() : pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// A distinct, opaque picture for each face file "<lang>/<style>", so that the
// label's picture tells which file was read.
QImage faceImage(const QString &id)
{
    // The same id gives the same hash, so the expected picture can be made again at any time. The
    // hash sets the size (3 to 19 by 2 to 14) and the colour: a hash of 100 gives 18 by 7 pixels
    // in colour 0x000064. Different ids could still meet, which defaultFace checks for its rows.
    const uint h = qHash(id);
    QImage image(3 + int(h % 17), 2 + int((h / 17) % 13), QImage::Format_ARGB32);
    image.fill(QColor::fromRgb(QRgb(0xff000000u | (h & 0xffffffu))));
    return image;
}

} // namespace

// Both enums are column types in methods_data, and the test table can hold only types known to the
// metatype system.
Q_DECLARE_METATYPE(QMetaMethod::MethodType)
Q_DECLARE_METATYPE(QMetaMethod::Access)

class TestWidgetShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void modes_data();
    void modes();
    void idleTicksCallNothing_data();
    void idleTicksCallNothing();
    void ticksRunTheResultSlot();

    void methods_data();
    void methods();
    void metaObjectAddsNothingElse();
    void metacast_data();
    void metacast();

    void defaultFace_data();
    void defaultFace();
    void defaultFaceIsNotCached();
    void missingFaceIsSilent();
    void layout_data();
    void layout();

    void destructionOrder();
    void shortSignalFillsNullError();
    void slotsAnswerWithoutService_data();
    void slotsAnswerWithoutService();

private:
    QString settingsFile() const;
    QString faceFile(const QString &id) const;
    void setStyle(const QVariant &style);
    void writeFace(const QString &id, const QImage &image);
    // The usual form: the picture follows from the id, so a test can later expect faceImage of the
    // same id.
    void writeFace(const QString &id) { writeFace(id, faceImage(id)); }

    // Stands in for the product home for the whole run. Settings and face files are written below
    // it, and the environment variable set in initTestCase leads the widget there.
    QTemporaryDir m_home;
};

// Runs once, before the first widget is made. The codec is set before the path is encoded, because
// encodeName goes through the locale codec. The etc folder has to exist for setStyle to write its
// file.
void TestWidgetShell::initTestCase()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QVERIFY(m_home.isValid());
    qputenv("TQM_PRODUCT_HOME", QFile::encodeName(m_home.path()));
    QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/etc")));
}

// Runs before each row and brings the home to one known state: style "light" and the two common
// faces. The resource folder is removed first because a zh face left by an earlier row would win
// over the common one.
void TestWidgetShell::init()
{
    QDir resources(m_home.path() + QStringLiteral("/resource"));
    QVERIFY(!resources.exists() || resources.removeRecursively());
    setStyle(QStringLiteral("light"));
    writeFace(QStringLiteral("common/light"));
    writeFace(QStringLiteral("common/dark"));
}

// These statics outlive a test. Without the reset, a service put on offer by one row would be
// handed to the next row's widget, and the request counts would add up.
void TestWidgetShell::cleanup()
{
    CPermMngDouble::nextInstance.reset();
    CPermMngDouble::instanceRequests.clear();
}

QString TestWidgetShell::settingsFile() const
{
    return m_home.path() + QStringLiteral("/etc/settings.ini");
}

// Splits the id at its first slash. "zh/light" gives
// resource/product/zh/gui/icon/bi/face_light.png below the home, and "common/" with its empty
// style gives face_.png.
QString TestWidgetShell::faceFile(const QString &id) const
{
    const int slash = id.indexOf(QLatin1Char('/'));
    return m_home.path() + QStringLiteral("/resource/product/") + id.left(slash)
        + QStringLiteral("/gui/icon/bi/face_") + id.mid(slash + 1) + QStringLiteral(".png");
}

// An invalid style leaves the setting out.
void TestWidgetShell::setStyle(const QVariant &style)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    if (style.isValid())
        settings.setValue(QStringLiteral("gui/style"), style.toString());
    else
        settings.remove(QStringLiteral("gui/style"));
    // Writes the file at once, so that a lookup right afterwards reads the new style; the status
    // checked next also covers this write.
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

// Makes the folders on the way and overwrites a file that is there, which defaultFaceIsNotCached
// uses to swap a picture under the same name.
void TestWidgetShell::writeFace(const QString &id, const QImage &image)
{
    const QString file = faceFile(id);
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QVERIFY2(image.save(file, "PNG"), qPrintable(file));
}

// The edit mode row puts a service on offer on purpose: having no request recorded then shows that
// the widget did not ask, not that there was nothing to get.
void TestWidgetShell::modes_data()
{
    QTest::addColumn<bool>("editMode");
    QTest::addColumn<bool>("withService");

    QTest::newRow("edit mode, service on offer") << true << true;
    QTest::newRow("run mode with a service") << false << true;
    QTest::newRow("run mode without a service") << false << false;
}

void TestWidgetShell::modes()
{
    QFETCH(bool, editMode);
    QFETCH(bool, withService);

    bool destroyed = false;
    // Made in every row but put on offer only where the row says so. Its list of calls can then be
    // checked in each case, and has to stay empty where the widget did not get it.
    auto service = boost::make_shared<CPermMngDouble>();
    service->destroyedFlag = &destroyed;
    if (withService)
        CPermMngDouble::nextInstance = service;

    QWidget parent;
    // The QPointer turns null when the widget is deleted. Until then the parent owns the widget,
    // so a check that fails early does not leak it.
    QPointer<CBIWidget> widget = new CBIWidget(editMode, &parent);
    QCOMPARE(widget->parentWidget(), &parent);

    using Request = std::pair<std::string, bool>;
    // Run mode asks once, for "base" with true, whether or not it gets a service. Edit mode asks
    // for nothing.
    const std::vector<Request> expectedRequests =
        editMode ? std::vector<Request>() : std::vector<Request>{{"base", true}};
    QCOMPARE(CPermMngDouble::instanceRequests, expectedRequests);
    QCOMPARE(service->ops(), ((editMode || !withService) ? Ops() : Ops{"init"}));

    // Run mode polls, with a service or without; edit mode has no timer at all.
    const QList<QTimer *> timers = widget->findChildren<QTimer *>();
    if (editMode) {
        QVERIFY(timers.isEmpty());
    } else {
        // Exactly one timer below the widget, repeating every 500 ms and already running after
        // construction.
        QCOMPARE(timers.size(), 1);
        QTimer *timer = timers.first();
        QCOMPARE(timer->parent(), widget.data());
        QCOMPARE(timer->interval(), 500);
        QVERIFY(timer->isActive());
        QVERIFY(!timer->isSingleShot());
    }
    // The default face shows in both modes, with or without a service.
    QVERIFY(!shownFace(*widget).isNull());

    // Deletes through the QPointer while the parent is still alive, so the calls made by the
    // destructor can be checked on their own.
    delete widget.data();
    QVERIFY(widget.isNull());
    // Destruction adds one cancel when there is a service, although no identification was started.
    QCOMPARE(service->ops(),
             ((editMode || !withService) ? Ops() : Ops{"init", "cancelBIdentify"}));
    QCOMPARE(CPermMngDouble::instanceRequests, expectedRequests);
    // The test still holds a share, so the end of the widget must not be the end of the service.
    QVERIFY(!destroyed);
}

void TestWidgetShell::idleTicksCallNothing_data()
{
    QTest::addColumn<bool>("withService");
    QTest::newRow("without a service") << false;
    QTest::newRow("with a service, idle") << true;
}

// Lets the timer run without an identification being started: ticks must not touch the service,
// repeat the request for one, stop the timer or change the picture.
void TestWidgetShell::idleTicksCallNothing()
{
    QFETCH(bool, withService);

    auto service = boost::make_shared<CPermMngDouble>();
    if (withService)
        CPermMngDouble::nextInstance = service;
    CBIWidget widget(false, nullptr);
    QTimer *timer = widget.findChild<QTimer *>();
    QVERIFY(timer);
    const QImage face = shownFace(widget);

    QSignalSpy ticks(timer, &QTimer::timeout);
    // Runs the event loop until two ticks have come, normally about a second; the 10 seconds are
    // for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 10000);
    QVERIFY(timer->isActive());
    // The one request is from construction. Without a service the ticks do not try to get one
    // later.
    QCOMPARE(CPermMngDouble::instanceRequests.size(), std::size_t(1));
    QCOMPARE(service->ops(), (withService ? Ops{"init"} : Ops()));
    QCOMPARE(shownFace(widget), face);
}

// Starts an identification the way the host does, by method name, and then leaves it to the timer
// to fetch the result.
void TestWidgetShell::ticksRunTheResultSlot()
{
    auto service = boost::make_shared<CPermMngDouble>();
    CPermMngDouble::nextInstance = service;
    CBIWidget widget(false, nullptr);
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    // No event loop has run since construction, so no tick can have slipped in a result request
    // and the list is exact.
    QCOMPARE(service->ops(), (Ops{"init", "startBIdentify"}));

    // The timer, not the test, asks for the result.
    QTRY_VERIFY_WITH_TIMEOUT(service->count("getBIdentifyResult") >= 1, 10000);
}

// The index counts from the widget's first own method. moc numbers signals before slots and each
// group in order of declaration, so moving or adding a declaration shifts the rows below it.
void TestWidgetShell::methods_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QMetaMethod::MethodType>("kind");
    QTest::addColumn<QMetaMethod::Access>("access");
    QTest::addColumn<int>("returnType");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QList<QByteArray>>("parameterNames");
    QTest::addColumn<bool>("cloned");

    const QList<QByteArray> resultNames{"code", "userName", "tempPwd", "devTag", "userGroup"};
    QTest::newRow("BIdentifyResult") << 0 << QMetaMethod::Signal << QMetaMethod::Public
        << int(QMetaType::Void)
        << QByteArray("BIdentifyResult(int,QString,QString,QString,QVariantList,QString)")
        << (resultNames + QList<QByteArray>{"strErr"}) << false;
    // A default argument makes moc add a second, shorter entry right behind the full one, marked
    // as cloned. That is why one signal takes indexes 0 and 1.
    QTest::newRow("BIdentifyResult without strErr") << 1 << QMetaMethod::Signal
        << QMetaMethod::Public << int(QMetaType::Void)
        << QByteArray("BIdentifyResult(int,QString,QString,QString,QVariantList)") << resultNames
        << true;
    QTest::newRow("slotBIdentify") << 2 << QMetaMethod::Slot << QMetaMethod::Public
        << int(QMetaType::Bool) << QByteArray("slotBIdentify()") << QList<QByteArray>() << false;
    QTest::newRow("slotCancelBIdentify") << 3 << QMetaMethod::Slot << QMetaMethod::Public
        << int(QMetaType::Void) << QByteArray("slotCancelBIdentify()") << QList<QByteArray>()
        << false;
    QTest::newRow("sysLogin") << 4 << QMetaMethod::Slot << QMetaMethod::Public
        << int(QMetaType::QString) << QByteArray("sysLogin(QString,QString,int,int)")
        << QList<QByteArray>{"userName", "passWord", "groupId", "expireTime"} << false;
    QTest::newRow("checkUserValid") << 5 << QMetaMethod::Slot << QMetaMethod::Public
        << int(QMetaType::Int) << QByteArray("checkUserValid(QString,QString)")
        << QList<QByteArray>{"strUserName", "password"} << false;
    // Private to C++ callers, yet still listed in the meta-object and callable by name.
    QTest::newRow("slotRecvBioResult") << 6 << QMetaMethod::Slot << QMetaMethod::Private
        << int(QMetaType::Void) << QByteArray("slotRecvBioResult()") << QList<QByteArray>()
        << false;
}

// Each row looks up one method by position and compares what the meta-object says of it, then
// looks it up by signature and must arrive at the same index.
void TestWidgetShell::methods()
{
    QFETCH(int, index);
    QFETCH(QMetaMethod::MethodType, kind);
    QFETCH(QMetaMethod::Access, access);
    QFETCH(int, returnType);
    QFETCH(QByteArray, signature);
    QFETCH(QList<QByteArray>, parameterNames);
    QFETCH(bool, cloned);

    const QMetaObject &meta = CBIWidget::staticMetaObject;
    const int offset = QWidget::staticMetaObject.methodCount();
    QCOMPARE(meta.methodOffset(), offset);
    // Seven entries: the signal with its clone and five slots. An added method fails here even if
    // no row describes it.
    QCOMPARE(meta.methodCount(), offset + 7);

    const QMetaMethod method = meta.method(offset + index);
    QVERIFY(method.isValid());
    QCOMPARE(method.methodSignature(), signature);
    QCOMPARE(method.methodType(), kind);
    QCOMPARE(method.access(), access);
    QCOMPARE(method.returnType(), returnType);
    QCOMPARE(method.parameterNames(), parameterNames);
    QCOMPARE(bool(method.attributes() & QMetaMethod::Cloned), cloned);
    QCOMPARE(method.tag(), "");
    QCOMPARE(method.revision(), 0);
    // The host finds the method under its normalized signature.
    QCOMPARE(meta.indexOfMethod(signature.constData()), offset + index);
}

// Compares the counts with those of QWidget, which include inherited entries; equal counts mean
// that the widget adds no property, enum or class info of its own.
void TestWidgetShell::metaObjectAddsNothingElse()
{
    const QMetaObject &meta = CBIWidget::staticMetaObject;
    const QMetaObject &base = QWidget::staticMetaObject;
    QCOMPARE(meta.className(), "CBIWidget");
    QCOMPARE(meta.superClass(), &base);
    QCOMPARE(meta.propertyCount(), base.propertyCount());
    QCOMPARE(meta.enumeratorCount(), base.enumeratorCount());
    QCOMPARE(meta.classInfoCount(), base.classInfoCount());
    QCOMPARE(meta.constructorCount(), 0);

    CBIWidget widget(true, nullptr);
    QCOMPARE(widget.metaObject(), &meta);
}

// The pointer a row expects. A row is built before there is a widget, so it can name the kind of
// address but not the address.
enum class WidgetCast { Null, Self, PaintDevice };
Q_DECLARE_METATYPE(WidgetCast)

void TestWidgetShell::metacast_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<WidgetCast>("expected");

    // A null byte array stands for a null pointer as the name. The "empty" row further down is a
    // different case: a valid pointer to an empty string.
    QTest::newRow("null") << QByteArray() << WidgetCast::Null;
    QTest::newRow("CBIWidget") << QByteArrayLiteral("CBIWidget") << WidgetCast::Self;
    QTest::newRow("QWidget") << QByteArrayLiteral("QWidget") << WidgetCast::Self;
    QTest::newRow("QObject") << QByteArrayLiteral("QObject") << WidgetCast::Self;
    // QPaintDevice is QWidget's second base, so its address inside the widget differs from that of
    // the widget itself.
    QTest::newRow("QPaintDevice") << QByteArrayLiteral("QPaintDevice") << WidgetCast::PaintDevice;
    QTest::newRow("empty") << QByteArrayLiteral("") << WidgetCast::Null;
    QTest::newRow("plugin class") << QByteArrayLiteral("CBIPluginWidget") << WidgetCast::Null;
    QTest::newRow("other case") << QByteArrayLiteral("cbiwidget") << WidgetCast::Null;
    QTest::newRow("longer name") << QByteArrayLiteral("CBIWidgetX") << WidgetCast::Null;
}

// Calls qt_metacast directly, so that a null name can be passed and the raw address compared.
void TestWidgetShell::metacast()
{
    QFETCH(QByteArray, name);
    QFETCH(WidgetCast, expected);

    CBIWidget widget(true, nullptr);
    // constData() of a null byte array points to an empty string, so the null pointer has to be
    // passed explicitly.
    const char *asked = name.isNull() ? nullptr : name.constData();
    void *result = widget.qt_metacast(asked);
    switch (expected) {
    case WidgetCast::Null:
        QCOMPARE(result, static_cast<void *>(nullptr));
        break;
    case WidgetCast::Self:
        QCOMPARE(result, static_cast<void *>(&widget));
        break;
    case WidgetCast::PaintDevice:
        // The cast to QPaintDevice shifts the address before the type is dropped. Casting &widget
        // straight to void pointer would give the wrong one.
        QCOMPARE(result, static_cast<void *>(static_cast<QPaintDevice *>(&widget)));
        break;
    }
    // For every name but its own, the widget must answer as its base does.
    if (name != "CBIWidget")
        QCOMPARE(result, widget.QWidget::qt_metacast(asked));
}

void TestWidgetShell::defaultFace_data()
{
    // style: the setting gui/style, or an invalid QVariant to leave it out.
    // files: the face files "<lang>/<style>" in the product's resources.
    // shown: the file whose picture the label shows; empty for none.
    QTest::addColumn<QVariant>("style");
    // The complete set for the row: the faces written by init are removed first.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("shown");

    const QStringList shipped{QStringLiteral("common/light"), QStringLiteral("common/dark")};
    QTest::newRow("light") << QVariant(QStringLiteral("light")) << shipped
                           << QStringLiteral("common/light");
    QTest::newRow("dark") << QVariant(QStringLiteral("dark")) << shipped
                          << QStringLiteral("common/dark");
    QTest::newRow("no style set: light") << QVariant() << shipped << QStringLiteral("common/light");
    // An empty style is a style, not a missing setting: it leads to face_.png and does not fall
    // back to "light".
    QTest::newRow("empty style: face_.png")
        << QVariant(QStringLiteral("")) << (shipped + QStringList{QStringLiteral("common/")})
        << QStringLiteral("common/");
    QTest::newRow("empty style, no face_.png") << QVariant(QStringLiteral("")) << shipped << QString();
    QTest::newRow("style used unchanged")
        << QVariant(QStringLiteral("夜间 高对比")) << (shipped + QStringList{QStringLiteral("common/夜间 高对比")})
        << QStringLiteral("common/夜间 高对比");
    QTest::newRow("zh before common")
        << QVariant(QStringLiteral("light")) << (shipped + QStringList{QStringLiteral("zh/light")})
        << QStringLiteral("zh/light");
    QTest::newRow("zh only") << QVariant(QStringLiteral("light"))
                             << QStringList{QStringLiteral("zh/light")} << QStringLiteral("zh/light");
    // The choice between zh and common is made for each file. A zh folder without the wanted style
    // does not hide the common face.
    QTest::newRow("common where zh lacks the style")
        << QVariant(QStringLiteral("dark")) << (shipped + QStringList{QStringLiteral("zh/light")})
        << QStringLiteral("common/dark");
    QTest::newRow("other language ignored")
        << QVariant(QStringLiteral("light")) << (shipped + QStringList{QStringLiteral("en/light")})
        << QStringLiteral("common/light");
    QTest::newRow("missing") << QVariant(QStringLiteral("light")) << QStringList() << QString();
    QTest::newRow("missing: only another style")
        << QVariant(QStringLiteral("light")) << QStringList{QStringLiteral("common/dark")} << QString();
    // No fallback to another style: with "sepia" set and just light and dark there, nothing is
    // shown.
    QTest::newRow("missing style file")
        << QVariant(QStringLiteral("sepia")) << shipped << QString();
}

// Sets up files and style before the widget is made, since the constructor already looks up the
// face. Edit mode is enough for this and needs no service.
void TestWidgetShell::defaultFace()
{
    QFETCH(QVariant, style);
    QFETCH(QStringList, files);
    QFETCH(QString, shown);

    QVERIFY(QDir(m_home.path() + QStringLiteral("/resource")).removeRecursively());
    for (const QString &file : files) {
        // Compares each pair of pictures first. If two files looked alike, the label could not
        // tell which one had been read.
        for (const QString &other : files)
            QVERIFY(file == other || faceImage(file) != faceImage(other));
        writeFace(file);
    }
    setStyle(style);

    CBIWidget widget(true, nullptr);
    // A null image is required here, so a placeholder picture would fail the row.
    if (shown.isEmpty())
        QVERIFY(shownFace(widget).isNull());
    else
        QCOMPARE(shownFace(widget), faceImage(shown));
}

// Changes the setting, then the file, then the set of folders under one living widget, and expects
// each change to show at the next slotBIdentify call.
void TestWidgetShell::defaultFaceIsNotCached()
{
    CBIWidget widget(true, nullptr);
    QCOMPARE(shownFace(widget), faceImage(QStringLiteral("common/light")));

    // slotBIdentify shows the default face before it finds that there is no
    // service, so each call is one more lookup.
    setStyle(QStringLiteral("dark"));
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    QCOMPARE(shownFace(widget), faceImage(QStringLiteral("common/dark")));

    setStyle(QStringLiteral("light"));
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    QCOMPARE(shownFace(widget), faceImage(QStringLiteral("common/light")));

    // The file is read again, too.
    const QImage replaced = faceImage(QStringLiteral("replaced light"));
    // Guards the step below: if the two pictures had the same size and colour, an old copy still
    // on show would go unnoticed.
    QVERIFY(replaced.size() != faceImage(QStringLiteral("common/light")).size());
    writeFace(QStringLiteral("common/light"), replaced);
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    QCOMPARE(shownFace(widget), replaced);

    // A language folder that appears later takes over.
    writeFace(QStringLiteral("zh/light"));
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    QCOMPARE(shownFace(widget), faceImage(QStringLiteral("zh/light")));
}

// Goes through the stages of a missing face: absent from the start, lost while on show, and back
// again. All of it happens under one capture.
void TestWidgetShell::missingFaceIsSilent()
{
    QVERIFY(QFile::remove(faceFile(QStringLiteral("common/light"))));
    // Begins after the file is removed and before the widget is made, so messages from the
    // constructor's lookup count too.
    MessageCapture capture;

    CBIWidget widget(true, nullptr);
    // The label exists without a picture; otherwise shownFace would return a null image for the
    // wrong reason.
    QVERIFY(faceLabelOf(widget));
    QVERIFY(shownFace(widget).isNull());
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    QVERIFY(shownFace(widget).isNull());

    // A face that was on show goes when its file goes.
    setStyle(QStringLiteral("dark"));
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    QCOMPARE(shownFace(widget), faceImage(QStringLiteral("common/dark")));
    QVERIFY(QFile::remove(faceFile(QStringLiteral("common/dark"))));
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    QVERIFY(shownFace(widget).isNull());

    // The next lookup tries again.
    writeFace(QStringLiteral("common/dark"));
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    QCOMPARE(shownFace(widget), faceImage(QStringLiteral("common/dark")));

    // Compares the list itself, so a failure prints the messages that were seen.
    QCOMPARE(capture.messages(), QStringList());
}

void TestWidgetShell::layout_data()
{
    QTest::addColumn<bool>("editMode");
    QTest::newRow("edit mode") << true;
    QTest::newRow("run mode") << false;
}

// The same checks run in both modes, so the label and its grid cannot come to depend on whether
// there is a service or a timer.
void TestWidgetShell::layout()
{
    QFETCH(bool, editMode);

    CBIWidget widget(editMode, nullptr);
    QLabel *label = faceLabelOf(widget);
    QVERIFY(label);
    QCOMPARE(label->parent(), &widget);
    // With scaled contents the picture follows the size of the label, whatever the size of the
    // face file.
    QVERIFY(label->hasScaledContents());
    QVERIFY(label->text().isEmpty());

    auto *grid = qobject_cast<QGridLayout *>(widget.layout());
    QVERIFY(grid);
    QCOMPARE(grid->parent(), &widget);
    // One item in a grid of one row and one column: nothing else shares the panel with the face.
    QCOMPARE(grid->count(), 1);
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->columnCount(), 1);
    QLayoutItem *item = grid->itemAtPosition(0, 0);
    QVERIFY(item);
    QCOMPARE(item->widget(), label);
    // With no alignment set, the layout lets the label fill the whole cell instead of placing it
    // at its preferred size.
    QCOMPARE(item->alignment(), Qt::Alignment());
}

// Follows the order in which the widget comes apart. The timer has to go first so that no tick
// reaches a half-destroyed widget, and the service is cancelled while layout and label are still
// there.
void TestWidgetShell::destructionOrder()
{
    bool released = false;
    auto service = boost::make_shared<CPermMngDouble>();
    service->destroyedFlag = &released;
    CPermMngDouble::nextInstance = service;

    auto *widget = new CBIWidget(false, nullptr);
    // Drops the share held for the offer; with service.reset() below, the widget is left as the
    // sole owner, and its destruction must release the service.
    CPermMngDouble::nextInstance.reset();
    // A plain pointer does not count as a share. It is valid as long as the widget keeps the
    // service alive, which covers the callback below.
    CPermMngDouble *double_ = service.get();
    boost::weak_ptr<tqm_service::CPermMngApi> share = service;
    service.reset();
    // The widget holds the one remaining share.
    QCOMPARE(share.use_count(), 1L);

    // Each event with whether the service's last share was gone by then.
    QStringList events;
    // Taken while the widget is whole, to connect to their ends and to compare with what is there
    // at the cancel.
    QTimer *timer = widget->findChild<QTimer *>();
    QLabel *label = faceLabelOf(*widget);
    QLayout *grid = widget->layout();
    QVERIFY(timer && label && grid);
    // Takes released by reference, so each event is marked with the state at its own moment, not
    // at the time of connecting.
    const auto note = [&events, &released](const QString &event) {
        events << event + (released ? QStringLiteral(" (service released)") : QString());
    };
    connect(timer, &QObject::destroyed, [&note] { note(QStringLiteral("timer")); });
    connect(grid, &QObject::destroyed, [&note] { note(QStringLiteral("layout")); });
    connect(label, &QObject::destroyed, [&note] { note(QStringLiteral("label")); });

    int cancels = 0;
    bool timerGoneAtCancel = false;
    bool layoutThereAtCancel = false;
    bool labelThereAtCancel = false;
    Ops opsAtCancel;
    // Runs inside the service call, that is in the middle of the destructor, when the widget's
    // children can still be looked up. It just records; the comparisons follow after the delete.
    double_->onCall = [&](const CPermMngDouble::Call &call) {
        if (call.op != "cancelBIdentify")
            return;
        ++cancels;
        note(QStringLiteral("cancel"));
        timerGoneAtCancel = widget->findChild<QTimer *>() == nullptr;
        layoutThereAtCancel = widget->layout() == grid;
        labelThereAtCancel = faceLabelOf(*widget) == label;
        // The double has already recorded the running call by now, so the list checked below ends
        // with the cancel itself.
        opsAtCancel = double_->ops();
    };

    delete widget;
    // The label is the one event marked as released: the widget's share goes after the layout and
    // before QWidget deletes the remaining children.
    QCOMPARE(events, (QStringList{QStringLiteral("timer"), QStringLiteral("cancel"),
                                  QStringLiteral("layout"),
                                  QStringLiteral("label (service released)")}));
    QCOMPARE(cancels, 1);
    QVERIFY(timerGoneAtCancel);
    QVERIFY(layoutThereAtCancel);
    QVERIFY(labelThereAtCancel);
    QCOMPARE(opsAtCancel, (Ops{"init", "cancelBIdentify"}));
    QVERIFY(released);
    QVERIFY(share.expired());
}

// Emits the signal by name once in its five-argument form and once in full. A receiver of all six
// arguments has to get both.
void TestWidgetShell::shortSignalFillsNullError()
{
    CBIWidget widget(true, nullptr);
    QList<QVariantList> received;
    connect(&widget, &CBIWidget::BIdentifyResult,
            [&received](int code, const QString &userName, const QString &tempPwd,
                        const QString &devTag, const QVariantList &userGroup,
                        const QString &strErr) {
                received << QVariantList{code, userName, tempPwd, devTag, userGroup, strErr};
            });

    // Three different value types, to show that the list arrives with its types and not as text.
    const QVariantList groups{QVariant::fromValue(qulonglong(1)), QStringLiteral("ops"), 7};
    QVERIFY(QMetaObject::invokeMethod(&widget, "BIdentifyResult", Q_ARG(int, 0),
                                      Q_ARG(QString, QStringLiteral("zhang")),
                                      Q_ARG(QString, QStringLiteral("t-1")),
                                      Q_ARG(QString, QStringLiteral("cam")),
                                      Q_ARG(QVariantList, groups)));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0].mid(0, 5),
             (QVariantList{0, QStringLiteral("zhang"), QStringLiteral("t-1"),
                           QStringLiteral("cam"), groups}));
    // Checks for null, not just for empty: the missing sixth argument comes from the signal's
    // default and can be told from an empty text someone passed.
    QVERIFY(received[0][5].toString().isNull());

    QVERIFY(QMetaObject::invokeMethod(&widget, "BIdentifyResult", Q_ARG(int, 1),
                                      Q_ARG(QString, QString()), Q_ARG(QString, QString()),
                                      Q_ARG(QString, QString()), Q_ARG(QVariantList, {}),
                                      Q_ARG(QString, QStringLiteral("no face"))));
    QCOMPARE(received.size(), 2);
    QCOMPARE(received[1][5].toString(), QStringLiteral("no face"));
}

// The two ways to have no service: edit mode, which does not ask, and run mode, which asks and
// gets none.
void TestWidgetShell::slotsAnswerWithoutService_data()
{
    QTest::addColumn<bool>("editMode");
    QTest::newRow("edit mode") << true;
    QTest::newRow("run mode without a service") << false;
}

// Calls all five slots by name on a widget without a service. Each has to return its fixed answer,
// and none may emit a result, reach the double or ask for an instance again.
void TestWidgetShell::slotsAnswerWithoutService()
{
    QFETCH(bool, editMode);

    // In edit mode a service is on offer but must never be asked for.
    auto service = boost::make_shared<CPermMngDouble>();
    if (editMode)
        CPermMngDouble::nextInstance = service;
    CBIWidget widget(editMode, nullptr);
    QSignalSpy results(&widget, &CBIWidget::BIdentifyResult);

    // Starts as true, so the false expected below can only have come from the slot.
    bool started = true;
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify", Q_RETURN_ARG(bool, started)));
    QCOMPARE(started, false);
    // These two return nothing; what counts is that they can be called without a service and
    // without a started identification.
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotCancelBIdentify"));
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotRecvBioResult"));

    QString loginResult;
    QVERIFY(QMetaObject::invokeMethod(&widget, "sysLogin", Q_RETURN_ARG(QString, loginResult),
                                      Q_ARG(QString, QStringLiteral("zhang")),
                                      Q_ARG(QString, QStringLiteral("secret")), Q_ARG(int, 3),
                                      Q_ARG(int, 30)));
    QCOMPARE(loginResult, QString::fromUtf8("内存出错"));

    int check = 0;
    QVERIFY(QMetaObject::invokeMethod(&widget, "checkUserValid", Q_RETURN_ARG(int, check),
                                      Q_ARG(QString, QStringLiteral("zhang")),
                                      Q_ARG(QString, QStringLiteral("secret"))));
    // -10000 is the answer without a service; check starts at 0, so an untouched value would fail.
    QCOMPARE(check, -10000);

    // Without a place for the result the slots run all the same.
    QVERIFY(QMetaObject::invokeMethod(&widget, "sysLogin", Q_ARG(QString, QStringLiteral("zhang")),
                                      Q_ARG(QString, QStringLiteral("secret")), Q_ARG(int, 3),
                                      Q_ARG(int, 30)));
    QVERIFY(QMetaObject::invokeMethod(&widget, "checkUserValid",
                                      Q_ARG(QString, QStringLiteral("zhang")),
                                      Q_ARG(QString, QStringLiteral("secret"))));
    // The changed style makes the last call visible: the dark face on show proves that
    // slotBIdentify ran although its result was dropped.
    setStyle(QStringLiteral("dark"));
    QVERIFY(QMetaObject::invokeMethod(&widget, "slotBIdentify"));
    QCOMPARE(shownFace(widget), faceImage(QStringLiteral("common/dark")));

    QCOMPARE(results.count(), 0);
    QCOMPARE(service->ops(), Ops());
    // The one request in run mode is from the constructor; the slot calls add none.
    QCOMPARE(CPermMngDouble::instanceRequests.size(), std::size_t(editMode ? 0 : 1));
}

// The widget and its pixmaps need a full QApplication, so the guiless main of the utility tests
// would not do here.
QTEST_MAIN(TestWidgetShell)
#include "tst_widget_shell.moc"
