/*
 * Drives CBIWidget through its identification cycle with CPermMngDouble in the place of the
 * service, and checks what the widget calls, shows and emits. makeWidget hands a fresh double over
 * through CPermMngDouble::nextInstance before it builds the widget; a test queues answers in
 * bioResults, starts with identify() and then mostly runs the polls by hand with tick(). The
 * double records the calls, a QSignalSpy the signal, and a marker picture in the label tells a
 * repainted label from one left alone. initTestCase prepares the product home, pictures and codec
 * that the tests share, and cleanup checks the poll arguments and restores the locale codec.
 */
#include "CBIWidget.h"
#include "CPermMngDouble.h"

#include <boost/make_shared.hpp>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <climits>
#include <memory>
#include <string>
#include <vector>

// How the widget is built: run mode with a service, run mode whose service
// library gave none, or the host's edit mode.
enum class Mode { Service, NoService, Edit };
// The slots that stateTable can set off: Tick is one poll, called by hand in place of the timer.
enum class Event { Identify, Cancel, Tick };
// What the face label shows after an event. Untouched means the marker
// picture the test put there beforehand is still on show.
enum class Picture { Untouched, DefaultFace, Decoded };

using GroupList = std::vector<tqm_service::SUsergIdName>;

// QTest::addColumn and QFETCH pass values by metatype, so the types used as table columns are
// declared to it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(Picture)
Q_DECLARE_METATYPE(GroupList)

namespace {

// Upper limit for the tests that wait for the widget's own timer. A passing run goes on as soon as
// the signal has come or the widget is gone.
const int kLongWaitMs = 10000;

// Passes the length along, so that zero bytes inside a picture or a name survive; a string built
// from the pointer alone would end at the first one.
std::string bytesOf(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Gives an empty array when Qt has no writer for the format; initTestCase checks for that with PNG
// and JPEG before the tests rely on them.
QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        return QByteArray();
    return bytes;
}

// A picture that tells itself apart from the others by size, colour and a
// corner pixel, so that a mirrored or scaled copy does not compare equal.
QImage pattern(const QSize &size, const QColor &fill, const QColor &corner)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    image.setPixelColor(0, 0, corner);
    return image;
}

// CRC-32 in the form that PNG asks for: the register starts with its bits set, takes in the low
// bit first and is inverted at the end. A wrong sum would make the decoder reject the chunk, and
// the size tests would then fail for the wrong reason.
quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast keeps a byte above 0x7f from being sign-extended: where char is signed, 0x89
        // would become 0xffffff89 and flip the upper 24 bits as well.
        crc ^= uchar(byte);
        // The subtraction builds a mask without a branch: a low bit of 1 gives 0xffffffff and lets
        // the polynomial through, a low bit of 0 gives 0 and leaves the plain shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays a chunk out as length, type, data and CRC. The length counts the data alone while the CRC
// covers type and data, so the empty IEND is 12 bytes long with a length of 0. writeRawData is
// needed because << would put a length of its own in front of a QByteArray.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk;
    QDataStream stream(&chunk, QIODevice::WriteOnly);
    stream << quint32(data.size());
    stream.writeRawData(type.constData(), type.size());
    stream.writeRawData(data.constData(), data.size());
    stream << crc32Of(type + data);
    return chunk;
}

// A valid PNG of width x height black pixels, one bit each, written without
// an image of that size in memory: a few kilobytes that claim a huge picture.
QByteArray blackPng(quint32 width, quint32 height)
{
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    // Width, height, one bit per pixel, greyscale, then zeros for compression, filter and
    // interlace: 13 bytes. In greyscale a 0 bit is black, so zero bytes do for the rows. A row
    // takes its filter byte plus the bits rounded up to whole bytes: 4096 pixels need 1 + 512,
    // 4097 need 1 + 513. For 20000 x 20000 that makes 2501 * 20000 = 50020000 bytes before
    // compression.
    stream << width << height << quint8(1) << quint8(0) << quint8(0) << quint8(0) << quint8(0);
    // Each row: filter type 0, then the row's bits.
    const QByteArray rows(int(height * (1 + (width + 7) / 8)), '\0');
    // qCompress puts the length before the zlib stream that IDAT holds.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
        + pngChunk("IDAT", qCompress(rows, 9).mid(4)) + pngChunk("IEND", QByteArray());
}

// The JPEG with its frame header claiming width x height: the entropy-coded
// data stays that of the small picture.
QByteArray claimedJpeg(QByteArray jpeg, quint16 width, quint16 height)
{
    // FF C0 opens the frame header of a baseline JPEG. Without it the result is empty, and the
    // size check in initTestCase fails. The bytes come in by value, so the caller's jpegBytes keep
    // their true size for the other rows.
    const int frame = jpeg.indexOf("\xff\xc0");
    if (frame < 0)
        return QByteArray();
    // FF C0, length (2), precision (1), height (2), width (2).
    jpeg[frame + 5] = char(height >> 8);
    // JPEG stores the high byte first: 65500 is 0xffdc, so FF goes in at offset 5 and DC here.
    jpeg[frame + 6] = char(height & 0xff);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xff);
    return jpeg;
}

// GIF puts the low byte first: 13392 is 0x3450 and becomes 50 34. The right-hand operand has to be
// a QByteArray, because + on two chars would add them up as numbers.
QByteArray littleEndian(const QVector<quint16> &values)
{
    QByteArray bytes;
    for (const quint16 value : values)
        bytes += char(value & 0xff) + QByteArray(1, char(value >> 8));
    return bytes;
}

// A GIF whose one frame of frame pixels, black and white, sits on a logical
// screen of screen pixels.
QByteArray gifOnScreen(const QSize &screen, const QSize &frame)
{
    // Both literals hold zero bytes, so their lengths are passed. In the first, 3 bytes finish the
    // screen description, 6 are the two colours and the comma opens the frame: 10 in all. The
    // frame sits at offset 0, 0.
    return "GIF89a" + littleEndian({quint16(screen.width()), quint16(screen.height())})
        + QByteArray("\x80\0\0" "\0\0\0\xff\xff\xff,", 10) + littleEndian({0, 0})
        + littleEndian({quint16(frame.width()), quint16(frame.height())})
        // No colour table of its own; the LZW data: a clear code, then the end.
        + QByteArray("\0\x02\x01\x2c\0;", 6);
}

// An icon whose directory names 16 x 16 for the PNG inside it.
QByteArray iconAround(const QByteArray &png)
{
    QByteArray icon;
    QDataStream stream(&icon, QIODevice::WriteOnly);
    // QDataStream writes the high byte first unless told otherwise, which suits PNG but not an
    // icon file, so the order is set before the first value.
    stream.setByteOrder(QDataStream::LittleEndian);
    // The last number is the offset of the PNG: a file header of 3 * 2 = 6 bytes and one directory
    // entry of 16 bytes put it at 22. The two 16s are the size that the entry claims, whatever the
    // PNG really measures.
    stream << quint16(0) << quint16(1) << quint16(1) << quint8(16) << quint8(16) << quint8(0) << quint8(0)
           << quint16(1) << quint16(32) << quint32(png.size()) << quint32(22);
    stream.writeRawData(png.constData(), png.size());
    return icon;
}

// Asks the reader for the size without decoding the picture, which matters for the ones that claim
// 20000 x 20000. No format is named, so the reader finds it from the content. The parameter is a
// copy because QBuffer wants a byte array that it may write to.
QSize headerSize(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

// QImage's == takes images of different pixel formats for unequal, and a picture may change its
// format on the way through a QPixmap. Both sides of a comparison therefore go through here first.
QImage comparable(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Returns whether the slot could be called; what the slot itself answered goes into started. Tests
// check the two apart, so a renamed slot does not look like a refused start. Widget and test share
// a thread, so the slot has finished when this returns.
bool identify(CBIWidget *widget, bool *started)
{
    return QMetaObject::invokeMethod(widget, "slotBIdentify", Q_RETURN_ARG(bool, *started));
}

bool cancel(CBIWidget *widget)
{
    return QMetaObject::invokeMethod(widget, "slotCancelBIdentify");
}

// One poll, run the way the timer runs it but without waiting for it.
bool tick(CBIWidget *widget)
{
    return QMetaObject::invokeMethod(widget, "slotRecvBioResult");
}

// Turns the recorded names into a QStringList, the type that the data tables hold.
QStringList opsOf(const CPermMngDouble &service)
{
    QStringList names;
    for (const std::string &op : service.ops())
        names << QString::fromStdString(op);
    return names;
}

// Compares a signal's text argument by value and by null-ness: the host tells
// "not given" (null) from "given empty".
void compareText(const QVariant &actual, const QString &expected)
{
    // Checked before toString(), which would turn a number into text and hide a wrong argument
    // type.
    QCOMPARE(actual.userType(), int(QMetaType::QString));
    const QString text = actual.toString();
    QCOMPARE(text, expected);
    // QString() and QString("") compare equal in Qt, so the comparison above cannot tell them
    // apart.
    QCOMPARE(text.isNull(), expected.isNull());
}

// QVariant's operator== converts between number types, so the element types
// are compared on their own.
void compareList(const QVariantList &actual, const QVariantList &expected)
{
    // A difference in size returns here, which keeps at(i) below within both lists.
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(actual.at(i).userType(), expected.at(i).userType());
        QCOMPARE(actual.at(i), expected.at(i));
    }
}

} // namespace

// QTest runs a test slot once for each row that its _data slot adds. initTestCase runs once before
// them and cleanup after each row, so every row builds its own widget and double and shares just
// the home, the pictures and the codec.
class TestIdentifyCycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void stateTable_data();
    void stateTable();
    void finalCodes_data();
    void finalCodes();
    void groupList_data();
    void groupList();
    void nonFinalCodesKeepPolling_data();
    void nonFinalCodesKeepPolling();
    void facePicture_data();
    void facePicture();
    void textDecoding_data();
    void textDecoding();
    void resultHeldAfterCancelIsNeverFetched();
    void timerDeliversTicks();
    void directReceiverStartsNewCycle_data();
    void directReceiverStartsNewCycle();
    void directReceiverDeletesWidget_data();
    void directReceiverDeletesWidget();
    void queuedReceiverSeesCycleOver_data();
    void queuedReceiverSeesCycleOver();

private:
    std::unique_ptr<CBIWidget> makeWidget(Mode mode);
    CPermMngDouble::BioResult filledResult(int code) const;
    QImage shown(const CBIWidget *widget) const;
    void putMarker(CBIWidget *widget) const;
    QImage expectedPicture(Picture picture, const QImage &decoded) const;

    // Removed from disk together with the test object, so the face file is there for the widgets
    // of all rows.
    QTemporaryDir home;
    QImage defaultFace;
    QImage marker;
    QByteArray pngBytes;
    QImage pngImage;
    QByteArray jpegBytes;
    QImage jpegImage;
    // Owned by Qt, so it is not deleted here.
    QTextCodec *utf8 = nullptr;
    // A reference of the test's own: it keeps the recorded calls readable after the widget is
    // gone, which directReceiverDeletesWidget depends on.
    boost::shared_ptr<CPermMngDouble> service;
};

void TestIdentifyCycle::initTestCase()
{
    utf8 = QTextCodec::codecForName("UTF-8");
    QVERIFY(utf8);
    QTextCodec::setCodecForLocale(utf8);

    // A product home of our own whose default face is a picture we know.
    QVERIFY(home.isValid());
    QDir root(home.path());
    QVERIFY(root.mkpath(QStringLiteral("etc")));
    QFile settings(root.filePath(QStringLiteral("etc/settings.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The light style goes with the face_light.png that is written below.
    settings.write("[gui]\nstyle=light\n");
    settings.close();
    const QString faceDir = QStringLiteral("resource/product/common/gui/icon/bi");
    QVERIFY(root.mkpath(faceDir));
    const QString facePath = root.filePath(faceDir + QStringLiteral("/face_light.png"));
    QVERIFY(pattern(QSize(24, 20), QColor(30, 160, 60), Qt::white).save(facePath, "PNG"));
    // Set before the first widget exists, so that its default face comes from this home and not
    // from a product installed on the machine.
    qputenv("TQM_PRODUCT_HOME", QFile::encodeName(home.path()));

    // Read back from the file, so that a face that cannot be loaded fails here and not in each
    // test.
    defaultFace = comparable(QImage(facePath));
    QVERIFY(!defaultFace.isNull());
    // At 5 x 5 and yellow it differs in size and colour from the other pictures.
    marker = comparable(pattern(QSize(5, 5), Qt::yellow, Qt::black));

    pngBytes = encode(pattern(QSize(12, 8), QColor(200, 20, 20), Qt::blue), "PNG");
    QVERIFY(!pngBytes.isEmpty());
    // PNG chunk lengths hold zero bytes: the picture only decodes when all of
    // its bytes reach the decoder.
    QVERIFY(pngBytes.contains('\0'));
    pngImage = comparable(QImage::fromData(pngBytes));
    jpegBytes = encode(pattern(QSize(16, 16), QColor(20, 40, 210), Qt::white), "JPEG");
    QVERIFY2(!jpegBytes.isEmpty(), "no JPEG writer");
    // JPEG loses detail, so the expected picture is what the bytes decode to, not the pattern they
    // were made from.
    jpegImage = comparable(QImage::fromData(jpegBytes, "JPEG"));
    QVERIFY(!pngImage.isNull() && !jpegImage.isNull());
    // The oversized pictures claim their size in a header that reads well,
    // so it is the size that the panel refuses.
    QCOMPARE(headerSize(blackPng(20000, 20000)), QSize(20000, 20000));
    QCOMPARE(headerSize(claimedJpeg(jpegBytes, 65500, 65500)), QSize(65500, 65500));
    // This GIF and the icon below report a small size although they hold a huge screen or picture.
    // A check of the reported size alone would let them through, and that is what their rows in
    // facePicture_data are about.
    QCOMPARE(headerSize(gifOnScreen(QSize(13392, 12810), QSize(10, 10))), QSize(10, 10));
    QCOMPARE(headerSize(iconAround(blackPng(20000, 20000))), QSize(16, 16));
    QVERIFY(pngImage != defaultFace && jpegImage != defaultFace && pngImage != jpegImage);
}

void TestIdentifyCycle::cleanup()
{
    // Every poll, in every test, hands the service five fresh, empty outputs.
    if (service) {
        for (const CPermMngDouble::Call &call : service->calls) {
            if (call.op == "getBIdentifyResult")
                QCOMPARE(call.args, std::vector<std::string>(5));
        }
    }
    // textDecoding changes this process-wide setting, and the rows after it expect UTF-8 again.
    QTextCodec::setCodecForLocale(utf8);
    // Both references go, so that neither the next widget nor the next cleanup meets the double of
    // this row.
    CPermMngDouble::nextInstance.reset();
    service.reset();
}

// nextInstance has to be set before the constructor runs, since the widget is handed its service
// through it. In the modes without a service the double is made all the same but not handed over:
// a test can then show that its call list stays empty. The caller owns the widget.
std::unique_ptr<CBIWidget> TestIdentifyCycle::makeWidget(Mode mode)
{
    service = boost::make_shared<CPermMngDouble>();
    if (mode == Mode::Service)
        CPermMngDouble::nextInstance = service;
    else
        CPermMngDouble::nextInstance.reset();
    std::unique_ptr<CBIWidget> widget(new CBIWidget(mode == Mode::Edit, nullptr));
    // Only what the cycle does is of interest here, not the set-up.
    service->calls.clear();
    return widget;
}

// An answer with every output filled, so that dropped outputs show.
CPermMngDouble::BioResult TestIdentifyCycle::filledResult(int code) const
{
    // The texts differ from one another, so that swapped outputs show too. The picture is the red
    // PNG, which is why Picture::Decoded means pngImage in most tests.
    CPermMngDouble::BioResult result;
    result.code = code;
    result.userName = "operator";
    result.tempPwd = "tmp-7731";
    result.devTag = "cam-02";
    result.imageData = bytesOf(pngBytes);
    result.strErr = "\xe4\xba\xba\xe8\x84\xb8\xe6\x9c\xaa\xe8\xaf\x86\xe5\x88\xab"; // 人脸未识别
    return result;
}

QImage TestIdentifyCycle::shown(const CBIWidget *widget) const
{
    // Takes the first label found below the widget as the face label. Without one the result is a
    // null image, which equals neither the marker nor the default face.
    const QLabel *label = widget->findChild<QLabel *>();
    if (!label)
        return QImage();
    return comparable(label->pixmap(Qt::ReturnByValue).toImage());
}

// Has to come after identify() when a cycle is to be running, because the start shows the default
// face and would wipe the marker out.
void TestIdentifyCycle::putMarker(CBIWidget *widget) const
{
    widget->findChild<QLabel *>()->setPixmap(QPixmap::fromImage(marker));
}

QImage TestIdentifyCycle::expectedPicture(Picture picture, const QImage &decoded) const
{
    // There is no default case, so a compiler can warn when Picture gains a value that is not
    // handled here.
    switch (picture) {
    case Picture::Untouched:
        return marker;
    case Picture::DefaultFace:
        return defaultFace;
    case Picture::Decoded:
        return decoded;
    }
    return QImage();
}

void TestIdentifyCycle::stateTable_data()
{
    QTest::addColumn<bool>("startIdentifying");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Event>("event");
    // The code of the answer the service holds for its next poll.
    QTest::addColumn<int>("answer");
    // The calls made by the event alone: stateTable clears the record after construction and after
    // the start.
    QTest::addColumn<QStringList>("calls");
    // What slotBIdentify returned; invalid for the other events.
    QTest::addColumn<QVariant>("returned");
    QTest::addColumn<Picture>("picture");
    QTest::addColumn<int>("emissions");
    QTest::addColumn<bool>("identifyingAfter");

    const QStringList none;
    const QStringList start{QStringLiteral("startBIdentify")};
    const QStringList cancelled{QStringLiteral("cancelBIdentify")};
    const QStringList poll{QStringLiteral("getBIdentifyResult")};
    // The groups are asked for after an answer with code 0; the rows for 1, 2 and 3 expect the
    // poll alone.
    const QStringList pollAndGroups = poll + QStringList{QStringLiteral("getUserGroups")};
    const QVariant noReturn;

    QTest::newRow("idle, identify, service") << false << Mode::Service << Event::Identify << 0
        << start << QVariant(true) << Picture::DefaultFace << 0 << true;
    // A refused start still repaints the label: the marker gives way to the default face although
    // the slot returns false.
    QTest::newRow("idle, identify, no service") << false << Mode::NoService << Event::Identify << 0
        << none << QVariant(false) << Picture::DefaultFace << 0 << false;
    QTest::newRow("idle, identify, edit mode") << false << Mode::Edit << Event::Identify << 0
        << none << QVariant(false) << Picture::DefaultFace << 0 << false;
    // With a service, a cancel is passed on and the default face shown even when nothing is
    // running. Without one, the two rows below expect the label to be left alone.
    QTest::newRow("idle, cancel, service") << false << Mode::Service << Event::Cancel << 0
        << cancelled << noReturn << Picture::DefaultFace << 0 << false;
    QTest::newRow("idle, cancel, no service") << false << Mode::NoService << Event::Cancel << 0
        << none << noReturn << Picture::Untouched << 0 << false;
    QTest::newRow("idle, cancel, edit mode") << false << Mode::Edit << Event::Cancel << 0
        << none << noReturn << Picture::Untouched << 0 << false;
    // The double holds an answer with code 0 here, so a poll by an idle widget would show in the
    // calls, the picture and the signal count.
    QTest::newRow("idle, tick, service") << false << Mode::Service << Event::Tick << 0
        << none << noReturn << Picture::Untouched << 0 << false;
    QTest::newRow("idle, tick, no service") << false << Mode::NoService << Event::Tick << 0
        << none << noReturn << Picture::Untouched << 0 << false;
    QTest::newRow("idle, tick, edit mode") << false << Mode::Edit << Event::Tick << 0
        << none << noReturn << Picture::Untouched << 0 << false;
    QTest::newRow("identifying, identify again: no second start, picture kept")
        << true << Mode::Service << Event::Identify << 0
        << none << QVariant(true) << Picture::Untouched << 0 << true;
    QTest::newRow("identifying, cancel") << true << Mode::Service << Event::Cancel << 0
        << cancelled << noReturn << Picture::DefaultFace << 0 << false;
    QTest::newRow("identifying, tick, code 0") << true << Mode::Service << Event::Tick << 0
        << pollAndGroups << noReturn << Picture::Decoded << 1 << false;
    // The answer carries a picture that decodes, yet the marker has to stay: codes 1 and 3 end the
    // cycle and do not touch the label.
    QTest::newRow("identifying, tick, code 1") << true << Mode::Service << Event::Tick << 1
        << poll << noReturn << Picture::Untouched << 1 << false;
    QTest::newRow("identifying, tick, code 3") << true << Mode::Service << Event::Tick << 3
        << poll << noReturn << Picture::Untouched << 1 << false;
    // The one tick row that goes on: no signal, no new picture, and the next tick polls again.
    QTest::newRow("identifying, tick, code 2") << true << Mode::Service << Event::Tick << 2
        << poll << noReturn << Picture::Untouched << 0 << true;
}

void TestIdentifyCycle::stateTable()
{
    QFETCH(bool, startIdentifying);
    QFETCH(Mode, mode);
    QFETCH(Event, event);
    QFETCH(int, answer);
    QFETCH(QStringList, calls);
    QFETCH(QVariant, returned);
    QFETCH(Picture, picture);
    QFETCH(int, emissions);
    QFETCH(bool, identifyingAfter);

    const std::unique_ptr<CBIWidget> widget = makeWidget(mode);
    QCOMPARE(shown(widget.get()), defaultFace);
    // Queued for the rows that must not poll as well, so that a poll out of turn has something to
    // deliver.
    service->bioResults.push_back(filledResult(answer));
    if (startIdentifying) {
        bool started = false;
        QVERIFY(identify(widget.get(), &started));
        QVERIFY(started);
    }
    service->calls.clear();
    putMarker(widget.get());
    QSignalSpy spy(widget.get(), &CBIWidget::BIdentifyResult);

    // Stays invalid for Cancel and Tick, which matches the invalid QVariant in their rows.
    QVariant result;
    switch (event) {
    case Event::Identify: {
        // Starts out as the opposite of the expected answer, so only the
        // slot can make the comparison below pass.
        bool started = !returned.toBool();
        QVERIFY(identify(widget.get(), &started));
        result = started;
        break;
    }
    case Event::Cancel:
        QVERIFY(cancel(widget.get()));
        break;
    case Event::Tick:
        QVERIFY(tick(widget.get()));
        break;
    }

    // Compared before the extra tick below, which adds a poll to the record when the widget is
    // still identifying.
    QCOMPARE(opsOf(*service), calls);
    QCOMPARE(result, returned);
    QCOMPARE(shown(widget.get()), expectedPicture(picture, pngImage));
    QCOMPARE(spy.count(), emissions);

    // An identifying widget asks the service on its next tick, an idle one
    // leaves it alone.
    const int pollsBefore = service->count("getBIdentifyResult");
    QVERIFY(tick(widget.get()));
    QCOMPARE(service->count("getBIdentifyResult") - pollsBefore, identifyingAfter ? 1 : 0);
}

void TestIdentifyCycle::finalCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("tempPwd");
    QTest::addColumn<QString>("devTag");
    // A flat list: the number of groups as qulonglong, then name and id of each. The groups that
    // finalCodes sets, {7, "operators"} and {3, "shift b"}, become 2, "operators", 7, "shift b",
    // 3.
    QTest::addColumn<QVariantList>("userGroup");
    QTest::addColumn<QString>("strErr");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<Picture>("picture");

    const QStringList poll{QStringLiteral("getBIdentifyResult")};
    const QString error = QStringLiteral("人脸未识别");

    // The service fills every output each time; what a code does not use is
    // dropped.
    QTest::newRow("0: the user, no error text")
        << 0 << QStringLiteral("operator") << QStringLiteral("tmp-7731") << QStringLiteral("cam-02")
        << QVariantList{QVariant::fromValue(qulonglong(2)), QStringLiteral("operators"), 7,
                        QStringLiteral("shift b"), 3}
        << QString() << poll + QStringList{QStringLiteral("getUserGroups")} << Picture::Decoded;
    // The QString() values are null, and compareText insists on that: a text that does not belong
    // to the code has to arrive as not given, not as empty.
    QTest::newRow("1: the error text only")
        << 1 << QString() << QString() << QString() << QVariantList() << error << poll
        << Picture::Untouched;
    QTest::newRow("3: the error text only")
        << 3 << QString() << QString() << QString() << QVariantList() << error << poll
        << Picture::Untouched;
}

void TestIdentifyCycle::finalCodes()
{
    QFETCH(int, code);
    QFETCH(QString, userName);
    QFETCH(QString, tempPwd);
    QFETCH(QString, devTag);
    QFETCH(QVariantList, userGroup);
    QFETCH(QString, strErr);
    QFETCH(QStringList, calls);
    QFETCH(Picture, picture);

    const std::unique_ptr<CBIWidget> widget = makeWidget(Mode::Service);
    // Set for codes 1 and 3 too, so that groups which slip into their signal would be seen.
    service->groups = {{7, "operators"}, {3, "shift b"}};
    service->bioResults.push_back(filledResult(code));
    bool started = false;
    QVERIFY(identify(widget.get(), &started));
    QVERIFY(started);
    service->calls.clear();
    putMarker(widget.get());
    QSignalSpy spy(widget.get(), &CBIWidget::BIdentifyResult);

    QVERIFY(tick(widget.get()));

    QCOMPARE(spy.count(), 1);
    // takeFirst() empties the spy, so the count of 0 at the end means that the second tick emitted
    // nothing.
    const QList<QVariant> args = spy.takeFirst();
    QCOMPARE(args.size(), 6);
    QCOMPARE(args.at(0).userType(), int(QMetaType::Int));
    QCOMPARE(args.at(0).toInt(), code);
    compareText(args.at(1), userName);
    compareText(args.at(2), tempPwd);
    compareText(args.at(3), devTag);
    QCOMPARE(args.at(4).userType(), int(QMetaType::QVariantList));
    compareList(args.at(4).toList(), userGroup);
    compareText(args.at(5), strErr);
    // The compare helpers return from themselves alone when they fail, so the test has to stop
    // here on its own.
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(opsOf(*service), calls);
    if (code == 0) {
        // The service's own bytes, and an empty vector to fill.
        const std::vector<std::string> groupArgs{"operator", "0"};
        // The comparison of the calls has just shown that the last one is getUserGroups.
        QCOMPARE(service->calls.back().args, groupArgs);
    }
    QCOMPARE(shown(widget.get()), expectedPicture(picture, pngImage));

    // The cycle is over: the next tick does not poll.
    QVERIFY(tick(widget.get()));
    // Counted since the record was cleared after the start: the one poll is that of the first
    // tick.
    QCOMPARE(service->count("getBIdentifyResult"), 1);
    QCOMPARE(spy.count(), 0);
}

void TestIdentifyCycle::groupList_data()
{
    QTest::addColumn<GroupList>("groups");
    QTest::addColumn<QVariantList>("userGroup");

    // Even without groups the list holds one element, so a receiver can read the count first in
    // any case.
    QTest::newRow("no groups: the count alone")
        << GroupList() << QVariantList{QVariant::fromValue(qulonglong(0))};
    // The ids run 12, 4, so a list sorted by id would fail.
    QTest::newRow("two groups, in the service's order")
        << GroupList{{12, "night shift"}, {4, "admins"}}
        << QVariantList{QVariant::fromValue(qulonglong(2)), QStringLiteral("night shift"), 12,
                        QStringLiteral("admins"), 4};
    // The empty name is expected as QString(), but compareList does not look at null-ness, so an
    // empty string that is not null passes as well.
    QTest::newRow("negative id and empty name kept")
        << GroupList{{-5, ""}, {INT_MAX, "all"}, {0, "zero"}}
        << QVariantList{QVariant::fromValue(qulonglong(3)), QString(), -5, QStringLiteral("all"),
                        INT_MAX, QStringLiteral("zero"), 0};
}

void TestIdentifyCycle::groupList()
{
    QFETCH(GroupList, groups);
    QFETCH(QVariantList, userGroup);

    const std::unique_ptr<CBIWidget> widget = makeWidget(Mode::Service);
    service->groups = groups;
    service->bioResults.push_back(filledResult(0));
    bool started = false;
    QVERIFY(identify(widget.get(), &started));
    QSignalSpy spy(widget.get(), &CBIWidget::BIdentifyResult);

    QVERIFY(tick(widget.get()));

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 0);
    // Argument 4 of the signal is the group list; argument 0, checked above, is the code.
    compareList(spy.at(0).at(4).toList(), userGroup);
}

void TestIdentifyCycle::nonFinalCodesKeepPolling_data()
{
    QTest::addColumn<int>("code");

    // Just 0, 1 and 3 end a cycle. Any other number has to count as not finished yet, so the rows
    // take the neighbours 2, 4 and -1 and both ends of int.
    QTest::newRow("2, still running") << 2;
    QTest::newRow("4") << 4;
    QTest::newRow("INT_MAX") << INT_MAX;
    QTest::newRow("-1") << -1;
    QTest::newRow("-100000") << -100000;
    QTest::newRow("INT_MIN") << INT_MIN;
}

void TestIdentifyCycle::nonFinalCodesKeepPolling()
{
    QFETCH(int, code);

    const std::unique_ptr<CBIWidget> widget = makeWidget(Mode::Service);
    // Filled outputs and a decodable picture: none of it may show.
    service->bioResults.push_back(filledResult(code));
    service->bioResults.push_back(filledResult(code));
    // A final answer behind the two others: if the cycle had quietly stopped, the last tick would
    // not fetch it and no signal would come.
    service->bioResults.push_back(filledResult(0));
    bool started = false;
    QVERIFY(identify(widget.get(), &started));
    service->calls.clear();
    putMarker(widget.get());
    QSignalSpy spy(widget.get(), &CBIWidget::BIdentifyResult);

    // The loop variable is also the expected number of calls: after the second pass the record has
    // to hold two polls and nothing else, so no getUserGroups either.
    for (int poll = 1; poll <= 2; ++poll) {
        QVERIFY(tick(widget.get()));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(shown(widget.get()), marker);
        QCOMPARE(service->ops(), std::vector<std::string>(poll, "getBIdentifyResult"));
    }
    // Nothing of the dropped answers carries into the next poll's outputs.
    for (const CPermMngDouble::Call &call : service->calls)
        QCOMPARE(call.args, std::vector<std::string>(5));

    // The cycle was still running: the next final answer ends it.
    QVERIFY(tick(widget.get()));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 0);
}

void TestIdentifyCycle::facePicture_data()
{
    QTest::addColumn<QByteArray>("imageData");
    QTest::addColumn<Picture>("picture");
    QTest::addColumn<QImage>("decoded");

    QTest::newRow("PNG") << pngBytes << Picture::Decoded << pngImage;
    QTest::newRow("JPEG") << jpegBytes << Picture::Decoded << jpegImage;
    // The cut falls inside the first chunk: 8 bytes of signature, 8 of length and type and 13 of
    // header data make 29, so the checksum is broken off after one byte.
    QTest::newRow("PNG cut short") << pngBytes.left(30) << Picture::DefaultFace << QImage();
    QTest::newRow("bytes that are no picture")
        << QByteArray("\0\x01\xffnot a picture\0", 17) << Picture::DefaultFace << QImage();
    QTest::newRow("no bytes") << QByteArray() << Picture::DefaultFace << QImage();

    // The size check: at most 4096 pixels each way, read from the header.
    const QByteArray widest = blackPng(4096, 2);
    // The other side is just 2 pixels, so the side of 4096 alone decides. The rows of 4097 below
    // are one pixel over the limit, once for each direction.
    QTest::newRow("PNG 4096 wide") << widest << Picture::Decoded << comparable(QImage::fromData(widest));
    const QByteArray tallest = blackPng(2, 4096);
    QTest::newRow("PNG 4096 tall") << tallest << Picture::Decoded << comparable(QImage::fromData(tallest));
    QTest::newRow("PNG 4097 wide") << blackPng(4097, 2) << Picture::DefaultFace << QImage();
    QTest::newRow("PNG 4097 tall") << blackPng(2, 4097) << Picture::DefaultFace << QImage();
    QTest::newRow("PNG 20000 x 20000") << blackPng(20000, 20000) << Picture::DefaultFace << QImage();
    // Never decoded: the real picture behind this header is 16 x 16.
    QTest::newRow("JPEG claiming 65500 x 65500")
        << claimedJpeg(jpegBytes, 65500, 65500) << Picture::DefaultFace << QImage();
    // The lower end of the size check: a picture without any pixels also leads to the default
    // face.
    QTest::newRow("JPEG claiming 0 x 0") << claimedJpeg(jpegBytes, 0, 0) << Picture::DefaultFace << QImage();
    const QByteArray gif = gifOnScreen(QSize(16, 16), QSize(16, 16));
    QTest::newRow("GIF") << gif << Picture::Decoded << comparable(QImage::fromData(gif));
    // Neither this format nor GIF is the one the service usually sends in these tests; the rows
    // show that the size check does not shut them out.
    const QByteArray bmp = encode(pattern(QSize(9, 7), QColor(90, 10, 120), Qt::green), "BMP");
    QTest::newRow("BMP") << bmp << Picture::Decoded << comparable(QImage::fromData(bmp));
    // The header's size that QImageReader reports is not all that a decoder
    // allocates: a GIF is painted on its logical screen, an icon's directory
    // names any size for the picture inside it.
    QTest::newRow("GIF with a small frame on a 13392 x 12810 screen")
        << gifOnScreen(QSize(13392, 12810), QSize(10, 10)) << Picture::DefaultFace << QImage();
    // The frame has no extent at all here, and the outcome has to be the default face just the
    // same.
    QTest::newRow("GIF with a 0 x 0 frame on a 13392 x 12810 screen")
        << gifOnScreen(QSize(13392, 12810), QSize(0, 0)) << Picture::DefaultFace << QImage();
    QTest::newRow("icon of 16 x 16 around a 20000 x 20000 PNG")
        << iconAround(blackPng(20000, 20000)) << Picture::DefaultFace << QImage();
}

void TestIdentifyCycle::facePicture()
{
    QFETCH(QByteArray, imageData);
    QFETCH(Picture, picture);
    QFETCH(QImage, decoded);

    const std::unique_ptr<CBIWidget> widget = makeWidget(Mode::Service);
    // Only the picture is replaced, so a difference between the rows comes from its bytes.
    CPermMngDouble::BioResult result = filledResult(0);
    result.imageData = bytesOf(imageData);
    service->bioResults.push_back(result);
    bool started = false;
    QVERIFY(identify(widget.get(), &started));
    // The marker tells a fresh default face from the one the start showed.
    putMarker(widget.get());
    QSignalSpy spy(widget.get(), &CBIWidget::BIdentifyResult);

    QVERIFY(tick(widget.get()));

    QCOMPARE(shown(widget.get()), expectedPicture(picture, decoded));
    // A picture that does not decode still ends the cycle as identified.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 0);
    compareText(spy.at(0).at(1), QStringLiteral("operator"));
}

void TestIdentifyCycle::textDecoding_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("decoded");

    const QByteArray chinese("\xe5\xbc\xa0\xe4\xb8\x89"); // 张三 in UTF-8
    QTest::newRow("Chinese, UTF-8 locale") << QByteArray("UTF-8") << chinese
                                           << QStringLiteral("张三");
    // The service speaks UTF-8 whatever the local code page is.
    QTest::newRow("Chinese, Latin-1 locale") << QByteArray("ISO-8859-1") << chinese
                                             << QStringLiteral("张三");
    // C3 B6 is one character in UTF-8, U+00F6; a decoder that went byte by byte would give two.
    QTest::newRow("accented Latin") << QByteArray("UTF-8") << QByteArray("J\xc3\xb6rg")
                                    << QString(QStringLiteral("J") + QChar(0xf6) + "rg");
    const QChar replacement(QChar::ReplacementCharacter);
    // A byte that fits nowhere becomes one U+FFFD: FF and FE give two in front, 80 gives one at
    // the end, and the valid "op" between them is kept.
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("UTF-8") << QByteArray("\xff\xfeop\x80")
        << QString(QString(2, replacement) + QStringLiteral("op") + replacement);
    // The length of 5 is passed because of the zero byte. The decoded name has to keep its five
    // characters and not end at "ab".
    QTest::newRow("zero byte inside") << QByteArray("UTF-8") << QByteArray("ab\0cd", 5)
                                      << QString(QStringLiteral("ab") + QChar(0) + "cd");
}

void TestIdentifyCycle::textDecoding()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, raw);
    QFETCH(QString, decoded);

    QTextCodec *codec = QTextCodec::codecForName(locale);
    QVERIFY(codec);
    // Set before the widget is built, so that construction and cycle both run under the row's
    // locale. cleanup puts UTF-8 back, also when the test stops early.
    QTextCodec::setCodecForLocale(codec);

    const std::unique_ptr<CBIWidget> widget = makeWidget(Mode::Service);
    const std::string bytes = bytesOf(raw);
    CPermMngDouble::BioResult result = filledResult(0);
    result.userName = bytes;
    // The prefixes differ for each field, so that a text that lands in the wrong argument does not
    // pass.
    result.tempPwd = "pw:" + bytes;
    result.devTag = "dev:" + bytes;
    service->bioResults.push_back(result);
    service->groups = {{1, "grp:" + bytes}};
    bool started = false;
    QVERIFY(identify(widget.get(), &started));
    service->calls.clear();
    QSignalSpy spy(widget.get(), &CBIWidget::BIdentifyResult);

    QVERIFY(tick(widget.get()));

    QCOMPARE(spy.count(), 1);
    const QList<QVariant> args = spy.at(0);
    compareText(args.at(1), decoded);
    compareText(args.at(2), QStringLiteral("pw:") + decoded);
    compareText(args.at(3), QStringLiteral("dev:") + decoded);
    compareList(args.at(4).toList(), QVariantList{QVariant::fromValue(qulonglong(1)),
                                                  QStringLiteral("grp:") + decoded, 1});
    if (QTest::currentTestFailed())
        return;

    // The name goes back to the service as its own bytes, not re-encoded.
    QCOMPARE(opsOf(*service),
             (QStringList{QStringLiteral("getBIdentifyResult"), QStringLiteral("getUserGroups")}));
    // The row with invalid bytes shows the difference: once FF and FE have become U+FFFD they
    // cannot be turned back, and the service would be asked for a user it did not name.
    QCOMPARE(service->calls.back().args.at(0), bytes);
}

void TestIdentifyCycle::resultHeldAfterCancelIsNeverFetched()
{
    const std::unique_ptr<CBIWidget> widget = makeWidget(Mode::Service);
    service->bioResults.push_back(filledResult(0));
    bool started = false;
    QVERIFY(identify(widget.get(), &started));
    QSignalSpy spy(widget.get(), &CBIWidget::BIdentifyResult);

    QVERIFY(cancel(widget.get()));
    // These stand for polls that arrive late, after the cancel; the widget has to ignore them
    // although an answer with code 0 is waiting.
    for (int i = 0; i < 3; ++i)
        QVERIFY(tick(widget.get()));

    QCOMPARE(opsOf(*service),
             (QStringList{QStringLiteral("startBIdentify"), QStringLiteral("cancelBIdentify")}));
    // The answer is still in the double's queue, so no poll has taken it.
    QCOMPARE(service->bioResults.size(), size_t(1));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(shown(widget.get()), defaultFace);
}

void TestIdentifyCycle::timerDeliversTicks()
{
    const std::unique_ptr<CBIWidget> widget = makeWidget(Mode::Service);
    service->bioResults.push_back(filledResult(2));
    service->bioResults.push_back(filledResult(0));
    // Connected before the start, so that the signal cannot come before the spy listens.
    QSignalSpy spy(widget.get(), &CBIWidget::BIdentifyResult);
    bool started = false;
    QVERIFY(identify(widget.get(), &started));
    service->calls.clear();

    // Runs the event loop, in which the widget's own timer does the polling; no tick() is used
    // here.
    QVERIFY(spy.wait(kLongWaitMs));

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 0);
    // Two polls: the first gets code 2 and lets the timer go on, the second gets code 0, which
    // brings the groups and the signal.
    QCOMPARE(opsOf(*service),
             (QStringList{QStringLiteral("getBIdentifyResult"), QStringLiteral("getBIdentifyResult"),
                          QStringLiteral("getUserGroups")}));
    QCOMPARE(shown(widget.get()), pngImage);
}

void TestIdentifyCycle::directReceiverStartsNewCycle_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("calls");

    const QString poll = QStringLiteral("getBIdentifyResult");
    const QString start = QStringLiteral("startBIdentify");
    // The start comes last: the widget has to be done with the service for this answer before it
    // emits, because the receiver starts anew from inside the signal.
    QTest::newRow("code 0") << 0 << QStringList{poll, QStringLiteral("getUserGroups"), start};
    QTest::newRow("code 1") << 1 << QStringList{poll, start};
    QTest::newRow("code 3") << 3 << QStringList{poll, start};
}

void TestIdentifyCycle::directReceiverStartsNewCycle()
{
    QFETCH(int, code);
    QFETCH(QStringList, calls);

    const std::unique_ptr<CBIWidget> widget = makeWidget(Mode::Service);
    service->bioResults.push_back(filledResult(code));
    bool started = false;
    QVERIFY(identify(widget.get(), &started));
    service->calls.clear();

    int handled = 0;
    bool restarted = false;
    CBIWidget *panel = widget.get();
    // A direct connection runs the lambda within the emission, so slotBIdentify is entered while
    // slotRecvBioResult has not returned yet. The widget must already count itself as idle at that
    // point.
    connect(panel, &CBIWidget::BIdentifyResult, this, [&handled, &restarted, panel] {
        ++handled;
        QMetaObject::invokeMethod(panel, "slotBIdentify", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, restarted));
    }, Qt::DirectConnection);

    QVERIFY(tick(panel));

    QCOMPARE(handled, 1);
    QVERIFY(restarted);
    // restarted alone would not prove a new cycle, since identifying again during a running one
    // returns true as well. The startBIdentify at the end of the list does.
    QCOMPARE(opsOf(*service), calls);
    // The restart showed the default face, and nothing after the emission
    // put the old picture back.
    QCOMPARE(shown(panel), defaultFace);

    // The new cycle is real: the next tick polls.
    QVERIFY(tick(panel));
    QCOMPARE(service->count("getBIdentifyResult"), 2);
    QCOMPARE(handled, 1);
}

void TestIdentifyCycle::directReceiverDeletesWidget_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("byTimer");
    QTest::addColumn<QStringList>("calls");

    const QString poll = QStringLiteral("getBIdentifyResult");
    // This last call comes from the deletion: the widget tells the service to cancel as it goes,
    // even though the answer was final.
    const QString cancelled = QStringLiteral("cancelBIdentify");
    const QStringList identified{poll, QStringLiteral("getUserGroups"), cancelled};
    const QStringList failed{poll, cancelled};
    QTest::newRow("code 0") << 0 << false << identified;
    QTest::newRow("code 1") << 1 << false << failed;
    QTest::newRow("code 3") << 3 << false << failed;
    // With the timer the panel is deleted while the timer's own event is still being delivered, a
    // different call path from the tick by hand.
    QTest::newRow("code 0, tick from the timer") << 0 << true << identified;
    QTest::newRow("code 3, tick from the timer") << 3 << true << failed;
}

// A host that closes its login panel as soon as the result is in. Run under
// AddressSanitizer this shows that the widget touches nothing of itself once
// the signal has gone out.
void TestIdentifyCycle::directReceiverDeletesWidget()
{
    QFETCH(int, code);
    QFETCH(bool, byTimer);
    QFETCH(QStringList, calls);

    // Released from the unique_ptr because the receiver below deletes the panel; two owners would
    // delete it twice.
    CBIWidget *panel = makeWidget(Mode::Service).release();
    QPointer<CBIWidget> guard(panel);
    // Clears up when a check fails before the signal comes. After a normal run the guard is null,
    // and deleting null does nothing.
    const auto deleteLeftover = qScopeGuard([&guard] { delete guard.data(); });
    service->bioResults.push_back(filledResult(code));
    bool started = false;
    QVERIFY(identify(panel, &started));
    service->calls.clear();
    // Has to be connected before the lambda that deletes: direct receivers run in the order of
    // connection, so the spy has its copy of the arguments before the panel is gone.
    QSignalSpy spy(panel, &CBIWidget::BIdentifyResult);
    connect(panel, &CBIWidget::BIdentifyResult, this, [panel] { delete panel; },
            Qt::DirectConnection);

    // This waits in the event loop until the timer's poll has led to the deletion.
    if (byTimer)
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kLongWaitMs);
    else
        QVERIFY(tick(panel));

    QVERIFY(guard.isNull());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), code);
    // The panel is gone by now; the record is read through the test's own reference to the double.
    QCOMPARE(opsOf(*service), calls);
}

void TestIdentifyCycle::queuedReceiverSeesCycleOver_data()
{
    QTest::addColumn<int>("code");

    QTest::newRow("code 0") << 0;
    QTest::newRow("code 1") << 1;
    QTest::newRow("code 3") << 3;
}

void TestIdentifyCycle::queuedReceiverSeesCycleOver()
{
    QFETCH(int, code);

    const std::unique_ptr<CBIWidget> widget = makeWidget(Mode::Service);
    service->bioResults.push_back(filledResult(code));
    bool started = false;
    QVERIFY(identify(widget.get(), &started));
    service->calls.clear();

    int handled = 0;
    bool restarted = false;
    CBIWidget *panel = widget.get();
    // With this as context the queued call is posted to the test object, so it runs when that
    // object's events are delivered and not inside the emission.
    connect(panel, &CBIWidget::BIdentifyResult, this, [&handled, &restarted, panel] {
        ++handled;
        restarted = panel->slotBIdentify();
    }, Qt::QueuedConnection);

    QVERIFY(tick(panel));
    // The emission has returned without running the receiver, so the widget has finished its whole
    // tick before the restart.
    QCOMPARE(handled, 0);
    // Delivers the queued call and nothing else: no timer runs meanwhile.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    QCOMPARE(handled, 1);
    QVERIFY(restarted);
    // The record was cleared after the first start, so this one is the receiver's. Had the widget
    // still counted itself as identifying, slotBIdentify would have returned true without it.
    QCOMPARE(service->count("startBIdentify"), 1);
    QCOMPARE(opsOf(*service).last(), QStringLiteral("startBIdentify"));
    QVERIFY(tick(panel));
    QCOMPARE(service->count("getBIdentifyResult"), 2);
}

QTEST_MAIN(TestIdentifyCycle)

#include "tst_identify_cycle.moc"
