// Face templates in the store, on SQLite and PostgreSQL: CFaceTemplates
// directly, and permctl's face verbs end to end on real photos.
#include "CAuditTrail.h"
#include "CFaceClip.h"
#include "CFaceTemplates.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"
#include "CXvfbServer.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

using tqm_service::CAuditTrail;
using tqm_service::CFaceTemplates;
using tqm_service::CPermStore;
using tqm_service::SAuditEntry;
using tqm_service::SFaceTemplate;
using tqm_service::SPermUser;

namespace {

struct SRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    QDataStream s(&chunk, QIODevice::WriteOnly);
    s << quint32(data.size());
    const QByteArray typed = QByteArray(type) + data;
    s.writeRawData(typed.constData(), typed.size());
    s << crc32(typed);
    return chunk;
}

// A true PNG of width x height grey pixels, one bit each, all black: a small
// file for a large picture.
QByteArray bigPng(quint32 width, quint32 height)
{
    QByteArray header;
    QDataStream h(&header, QIODevice::WriteOnly);
    h << width << height << quint8(1) << quint8(0) << quint8(0) << quint8(0) << quint8(0);
    const QByteArray row(int(1 + (width + 7) / 8), '\0');
    QByteArray raw;
    for (quint32 y = 0; y < height; ++y)
        raw += row;
    // qCompress puts the length in front of zlib's stream.
    const QByteArray idat = qCompress(raw, 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat)
        + pngChunk("IEND", QByteArray());
}

// A small JPEG whose frame header claims width x height.
QByteArray claimingJpeg(quint16 width, quint16 height)
{
    QImage image(8, 8, QImage::Format_Grayscale8);
    image.fill(128);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 10);
    QByteArray bytes = buffer.data();
    const int frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
    if (frame < 0)
        return QByteArray();
    // Marker, length, precision, then height and width, big-endian.
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height & 0xff);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width & 0xff);
    return bytes;
}

SFaceTemplate synthetic(const QString &model, float base, const QString &source)
{
    SFaceTemplate t;
    t.model = model;
    t.source = source;
    t.quality = 1.25;
    for (int i = 0; i < CFaceTemplates::kDimensions; ++i)
        t.descriptor.append(base + float(i) / 1000.0f);
    return t;
}

QString johns(const QString &person, int index)
{
    const QDir dir(qEnvironmentVariable("BI_FACE_EXAMPLES") + QStringLiteral("/johns/") + person);
    return dir.filePath(dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name).value(index));
}

QString faces(const char *name)
{
    return qEnvironmentVariable("BI_FACE_EXAMPLES") + QStringLiteral("/faces/") + QLatin1String(name);
}

QStringList images(const QStringList &files)
{
    QStringList args;
    for (const QString &file : files)
        args << QStringLiteral("--image") << file;
    return args;
}

} // namespace

class TestFaceStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void templates_data();
    void templates();
    void permctl_data();
    void permctl();
    void hostilePhotos_data();
    void hostilePhotos();
    void thresholdCap();
    void removeAndNotes();
    void oneFaceOneAccount();
    void enrolFromClip();
    void cameraDefault_data();
    void cameraDefault();
    void enrolWindow_data();
    void enrolWindow();

private:
    // prefix: a program and its arguments that run permctl (a limit, fewer
    // privileges); display: DISPLAY for it, without the offscreen platform
    // the tests run on.
    SRun run(const QStringList &args, const QStringList &prefix = QStringList(), const QString &display = QString());
    QString profile(const QString &backend);

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
};

void TestFaceStore::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    QVERIFY2(QDir(qEnvironmentVariable("BI_FACE_EXAMPLES") + QStringLiteral("/johns")).exists(),
             "no dlib example photos");
    m_home->setSetting(QStringLiteral("face/models_dir"), qEnvironmentVariable("BI_FACE_MODELS"));
    m_home->setSetting(QStringLiteral("face/max_templates"), 5);
}

QString TestFaceStore::profile(const QString &backend)
{
    return m_home->addProfile(backend);
}

SRun TestFaceStore::run(const QStringList &args, const QStringList &prefix, const QString &display)
{
    QProcess p;
    QProcessEnvironment env = m_home->processEnvironment();
    if (!display.isEmpty()) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    p.setProcessEnvironment(env);
    // Text mode: a Windows console's line ends (CR LF) read as LF.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Text;
    if (prefix.isEmpty())
        p.start(QStringLiteral(PERMCTL), args, mode);
    else
        p.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral(PERMCTL)} + args, mode);
    SRun r;
    if (!p.waitForStarted() || !p.waitForFinished(120000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void TestFaceStore::templates_data()
{
    CServiceHome::backendRows();
}

void TestFaceStore::templates()
{
    QFETCH(QString, backend);
    const QString name = profile(backend);
    if (name.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!name.isEmpty());
    CPermStore store(name, QStringLiteral("faces"));
    QVERIFY2(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), std::string()), qPrintable(store.lastError()));
    QVERIFY(CServiceHome::addUser(store, QStringLiteral("bob"), QString(), std::string()));
    bool found = false;
    SPermUser alice, bob;
    QVERIFY(store.userByLogin(QStringLiteral("alice"), found, alice) && found);
    QVERIFY(store.userByLogin(QStringLiteral("bob"), found, bob) && found);

    CFaceTemplates faces(store);
    bool limit = false;
    SFaceTemplate withPhoto = synthetic(QStringLiteral("model-a"), 0.5f, QStringLiteral("a1.jpg"));
    withPhoto.photo = QByteArray("\xff\xd8 photo bytes", 14);
    QVERIFY(faces.enrol(alice.id, alice.loginName,
                        {withPhoto, synthetic(QStringLiteral("model-a"), -0.25f, QStringLiteral("a2.jpg"))}, 3, 100,
                        limit));
    QVERIFY(faces.enrol(alice.id, alice.loginName, {synthetic(QStringLiteral("model-b"), 0.1f, QStringLiteral("b.jpg"))},
                        3, 101, limit));
    QVERIFY(faces.enrol(bob.id, bob.loginName, {synthetic(QStringLiteral("model-a"), 0.75f, QStringLiteral("c.jpg"))}, 3,
                        102, limit));

    // Read back exactly, per model; photos only when asked for.
    QVector<SFaceTemplate> read;
    QVERIFY(faces.templates(0, QStringLiteral("model-a"), read, true));
    QCOMPARE(read.size(), 3);
    QCOMPARE(read[0].loginName, QStringLiteral("alice"));
    QCOMPARE(read[0].descriptor, withPhoto.descriptor);
    QCOMPARE(read[0].photo, withPhoto.photo);
    QCOMPARE(read[0].quality, 1.25);
    QCOMPARE(read[0].source, QStringLiteral("a1.jpg"));
    QCOMPARE(read[0].createdAt, qint64(100));
    QVERIFY(read[1].photo.isEmpty());
    QCOMPARE(read[2].loginName, QStringLiteral("bob"));
    QVERIFY(faces.templates(0, QStringLiteral("model-a"), read));
    QVERIFY(read[0].photo.isEmpty());
    QVERIFY(faces.templates(alice.id, QStringLiteral("model-b"), read));
    QCOMPARE(read.size(), 1);
    QCOMPARE(read[0].source, QStringLiteral("b.jpg"));

    // The limit counts per user and model, and refuses a batch whole.
    QVERIFY(!faces.enrol(alice.id, alice.loginName,
                         {synthetic(QStringLiteral("model-a"), 0.0f, QStringLiteral("a3.jpg")),
                          synthetic(QStringLiteral("model-a"), 0.0f, QStringLiteral("a4.jpg"))},
                         3, 103, limit));
    QVERIFY(limit);
    QVERIFY(faces.templates(alice.id, QStringLiteral("model-a"), read));
    QCOMPARE(read.size(), 2);
    // A descriptor of the wrong length is refused.
    SFaceTemplate shortOne = synthetic(QStringLiteral("model-a"), 0.0f, QStringLiteral("short.jpg"));
    shortOne.descriptor.removeLast();
    QVERIFY(!faces.enrol(bob.id, bob.loginName, {shortOne}, 3, 104, limit));
    QVERIFY(!limit);

    int removed = 0;
    QVERIFY(faces.remove(alice.id, alice.loginName, read[0].id, removed));
    QCOMPARE(removed, 1);
    QVERIFY(faces.remove(alice.id, alice.loginName, read[0].id, removed));
    QCOMPARE(removed, 0);

    // The audit trail has each enrolment and removal that changed something.
    QVector<SAuditEntry> audit;
    QVERIFY(CAuditTrail(store).read({}, audit));
    QStringList actions;
    for (const SAuditEntry &e : audit)
        actions << QString::fromUtf8(e.userName) + QLatin1Char(':') + e.action;
    QCOMPARE(actions, (QStringList{"alice:face-enrol", "alice:face-enrol", "bob:face-enrol", "alice:face-remove"}));
    QVERIFY(QString::fromUtf8(audit[0].note).contains(QLatin1String("a1.jpg, a2.jpg")));

    // Removing a user removes their templates.
    QVERIFY(store.removeUser(alice.id));
    QVERIFY(faces.templates(0, QString(), read));
    QCOMPARE(read.size(), 1);
    QCOMPARE(read[0].loginName, QStringLiteral("bob"));
    QCOMPARE(m_home->scalar(name, QStringLiteral("SELECT COUNT(*) FROM face_templates WHERE user_id = ?"),
                            {alice.id}).toInt(), 0);
}

void TestFaceStore::permctl_data()
{
    CServiceHome::backendRows();
}

void TestFaceStore::permctl()
{
    QFETCH(QString, backend);
    const QString name = profile(backend);
    if (name.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!name.isEmpty());
    const QStringList p = {QStringLiteral("--profile"), name};
    for (const char *login : {"salley", "simm"})
        QCOMPARE(run(p + QStringList{"add-user", QLatin1String(login), "--no-password"}).exitCode, 0);

    // A batch with unfit photos names each with its reason and enrols nothing.
    const QString noFace = faces("dogs.jpg");
    const QString three = faces("2008_001322.jpg");
    SRun r = run(p + QStringList{"face", "add", "salley"} + images({johns("John_Salley", 0), noFace, three}));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("photo %1 refused: no face found").arg(noFace)), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("photo %1 refused: more than one face").arg(three)), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("nothing enrolled: 2 of 3 photo(s) refused")), qPrintable(r.err));
    QCOMPARE(run(p + QStringList{"face", "list"}).out.count(QLatin1Char('\n')), 1);

    r = run(p + QStringList{"face", "add", "salley"}
            + images({johns("John_Salley", 0), johns("John_Salley", 1), johns("John_Salley", 2), johns("John_Salley", 3)}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(QLatin1String("enrolled 4 template(s) for salley")));
    r = run(p + QStringList{"face", "add", "simm", "--keep-photo"}
            + images({johns("John_Simm", 0), johns("John_Simm", 1), johns("John_Simm", 2), johns("John_Simm", 3)}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(m_home->scalar(name, QStringLiteral("SELECT COUNT(*) FROM face_templates WHERE photo IS NOT NULL")).toInt(),
             4);
    // Past face/max_templates (5) nothing more is enrolled.
    r = run(p + QStringList{"face", "add", "simm"} + images({johns("John_Simm", 4), johns("John_Simm", 5)}));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("face/max_templates")), qPrintable(r.err));

    // Probes not enrolled: each person's are theirs, a stranger is nobody.
    for (int k = 6; k < 11; ++k) {
        r = run(p + QStringList{"face", "test"} + images({johns("John_Simm", k)}));
        QVERIFY2(r.exitCode == 0 && r.out.contains(QLatin1String(": simm\n")), qPrintable(r.out + r.err));
        r = run(p + QStringList{"face", "test"} + images({johns("John_Salley", k)}));
        QVERIFY2(r.exitCode == 0 && r.out.contains(QLatin1String(": salley\n")), qPrintable(r.out + r.err));
    }
    r = run(p + QStringList{"face", "test"} + images({faces("Tom_Cruise_avp_2014_4.jpg")}));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains(QLatin1String(": no match\n")), qPrintable(r.out));
    r = run(p + QStringList{"face", "test"} + images({three}));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("more than one face")), qPrintable(r.err));

    r = run(p + QStringList{"face", "list", "simm"});
    QCOMPARE(r.out.count(QLatin1Char('\n')), 5);
    const QString firstId = r.out.split(QLatin1Char('\n')).at(1).section(QLatin1Char('\t'), 0, 0);
    QCOMPARE(run(p + QStringList{"face", "remove", "simm", firstId}).exitCode, 0);
    r = run(p + QStringList{"face", "remove", "simm", firstId});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(run(p + QStringList{"face", "list", "simm"}).out.count(QLatin1Char('\n')), 4);

    // The same templates as JSON, in the list and in the user's record.
    const QJsonArray listed = QJsonDocument::fromJson(run(p + QStringList{"face", "list", "simm", "--json"}).out.toUtf8()).array();
    QCOMPARE(listed.size(), 3);
    for (const QJsonValue &t : listed) {
        QCOMPARE(t.toObject().keys(), (QStringList{"created", "id", "model", "quality", "source", "user"}));
        QCOMPARE(t.toObject().value(QStringLiteral("user")).toString(), QStringLiteral("simm"));
    }
    const QJsonObject shown = QJsonDocument::fromJson(run(p + QStringList{"show", "simm", "--json"}).out.toUtf8()).object();
    QCOMPARE(shown.value(QStringLiteral("faces")).toArray(), listed);

    QCOMPARE(run(p + QStringList{"remove-user", "salley", "--yes"}).exitCode, 0);
    r = run(p + QStringList{"face", "list"});
    QVERIFY(!r.out.contains(QLatin1String("salley")));
    QCOMPARE(r.out.count(QLatin1Char('\n')), 4);

    r = run(p + QStringList{"audit"});
    QCOMPARE(r.out.count(QLatin1String("\tface-enrol\t")), 2);
    QCOMPARE(r.out.count(QLatin1String("\tface-remove\t")), 1);
}

void TestFaceStore::hostilePhotos_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("owner"); // empty: the test's own file
    QTest::addColumn<QString>("reason");
    QTest::newRow("jpeg claiming 65500x65500")
        << claimingJpeg(65500, 65500) << QString() << "too large: its header claims 65500x65500 pixels";
    QTest::newRow("png of 32000x32000") << bigPng(32000, 32000) << QString()
                                        << "too large: its header claims 32000x32000 pixels";
    QTest::newRow("text") << QByteArray("not a picture\n") << QString() << "not an image";
    QTest::newRow("no file") << QByteArray() << QString() << "no such file";
    QFile dogs(faces("dogs.jpg"));
    QVERIFY(dogs.open(QIODevice::ReadOnly));
    QTest::newRow("another account's file")
        << dogs.readAll() << "nobody"
        << "cannot be read by this account (Permission denied), permctl runs as root";
}

// Every photo that enrolment or face test reads is refused, by name and with
// its reason, before it is decoded: permctl ends with 1 within an address
// space far smaller than a decoded bomb (12.8 GB for the JPEG, 1 GB for the
// PNG), not by a signal.
void TestFaceStore::hostilePhotos()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, owner);
    QFETCH(QString, reason);
    const QString name = profile(QStringLiteral("sqlite"));
    const QStringList p = {QStringLiteral("--profile"), name};
    QCOMPARE(run(p + QStringList{"add-user", "mallory", "--no-password"}).exitCode, 0);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
    // AddressSanitizer reserves terabytes of address space for its shadow:
    // the bound holds in a plain build, the refusal in both.
    // Windows has no prlimit: the refusal alone is checked there.
#if defined(__SANITIZE_ADDRESS__) || defined(Q_OS_WIN)
    QStringList prefix;
#else
    QStringList prefix = {QStringLiteral("prlimit"), QStringLiteral("--as=%1").arg(qint64(768) << 20)};
#endif
    if (!bytes.isEmpty()) {
        QFile file(photo);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    if (!owner.isEmpty()) {
#ifdef Q_OS_WIN
        QSKIP("a file of another account is made with chown and read with setpriv, POSIX programs");
#endif
        // A photo of another account, mode 0600, read by a root without its
        // power to read everything.
        QVERIFY(QFile::setPermissions(photo, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {owner, photo}), 0);
        prefix << QStringLiteral("setpriv") << QStringLiteral("--bounding-set=-dac_override,-dac_read_search");
    }
    for (const QStringList &verb : {QStringList{"face", "add", "mallory"}, QStringList{"face", "test"}}) {
        const SRun r = run(p + verb + images({photo}), prefix);
        QVERIFY2(r.exitCode == 1, qPrintable(verb.join(' ') + ": " + r.err));
        QVERIFY2(r.err.contains(QStringLiteral("photo %1 refused: %2").arg(photo, reason)), qPrintable(r.err));
    }
    QCOMPARE(run(p + QStringList{"face", "list"}).out.count(QLatin1Char('\n')), 1);
}

// A threshold that would take anyone for an enrolled user is held at the cap,
// and permctl says so.
void TestFaceStore::thresholdCap()
{
    const QString name = profile(QStringLiteral("sqlite"));
    const QStringList p = {QStringLiteral("--profile"), name};
    QCOMPARE(run(p + QStringList{"add-user", "salley", "--no-password"}).exitCode, 0);
    QCOMPARE(run(p + QStringList{"face", "add", "salley"} + images({johns("John_Salley", 0), johns("John_Salley", 1)}))
                 .exitCode,
             0);
    m_home->setSetting(QStringLiteral("face/threshold"), 1.5);
    const SRun r = run(p + QStringList{"face", "test"} + images({faces("Tom_Cruise_avp_2014_4.jpg")}));
    m_home->setSetting(QStringLiteral("face/threshold"), 0.55);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("permctl: warning: setting face/threshold 1.5 is past the cap 0.7: 0.7 is used")),
             qPrintable(r.err));
    QVERIFY2(r.out.contains(QLatin1String("verdict at threshold 0.7, margin 0.05: no match\n")), qPrintable(r.out));
}

// What face add and face remove print is what the audit trail holds; removing
// every template of a user asks first, and face remove has a help of its own.
void TestFaceStore::removeAndNotes()
{
    const QString name = profile(QStringLiteral("sqlite"));
    const QStringList p = {QStringLiteral("--profile"), name};
    QCOMPARE(run(p + QStringList{"add-user", "simm", "--no-password"}).exitCode, 0);
    const auto lastNote = [&] {
        const QJsonArray audit = QJsonDocument::fromJson(run(p + QStringList{"audit", "--json"}).out.toUtf8()).array();
        return audit.last().toObject().value(QStringLiteral("note")).toString();
    };
    const auto lastLine = [](const QString &out) { return out.trimmed().section(QLatin1Char('\n'), -1); };

    SRun r = run(p + QStringList{"face", "add", "simm"} + images({johns("John_Simm", 0), johns("John_Simm", 1)}));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lastLine(r.out), lastNote());
    QVERIFY2(lastLine(r.out).startsWith(QLatin1String("enrolled 2 template(s) for simm, model dlib-resnet-v1-")),
             qPrintable(r.out));

    const QString firstId = run(p + QStringList{"face", "list", "simm"}).out.split(QLatin1Char('\n')).at(1).section(
        QLatin1Char('\t'), 0, 0);
    r = run(p + QStringList{"face", "remove", "simm", firstId});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lastLine(r.out), QStringLiteral("removed template %1 of simm").arg(firstId));
    QCOMPARE(lastLine(r.out), lastNote());

    // Not on a terminal, all of them only with --yes.
    r = run(p + QStringList{"face", "remove", "simm"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QLatin1String("needs --yes")), qPrintable(r.err));
    QCOMPARE(run(p + QStringList{"face", "list", "simm"}).out.count(QLatin1Char('\n')), 2);
    r = run(p + QStringList{"face", "remove", "simm", "--yes"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lastLine(r.out), QStringLiteral("removed 1 template(s) of simm"));
    QCOMPARE(lastLine(r.out), lastNote());
    QCOMPARE(run(p + QStringList{"face", "list", "simm"}).out.count(QLatin1Char('\n')), 1);

    r = run(p + QStringList{"face", "remove", "--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QLatin1String("face remove USER [ID]")) && r.out.contains(QLatin1String("--yes"))
                 && !r.out.contains(QLatin1String("--image")),
             qPrintable(r.out));
}

// A photo of a person enrolled as one user is refused for another, naming
// that user and the distance; --force enrols it and the audit trail says so.
void TestFaceStore::oneFaceOneAccount()
{
    const QString name = profile(QStringLiteral("sqlite"));
    const QStringList p = {QStringLiteral("--profile"), name};
    for (const char *login : {"alice", "carol"})
        QCOMPARE(run(p + QStringList{"add-user", QLatin1String(login), "--no-password"}).exitCode, 0);
    SRun r = run(p + QStringList{"face", "add", "alice"} + images({johns("John_Salley", 0), johns("John_Salley", 1)}));
    QCOMPARE(r.exitCode, 0);
    // Another person is no collision; the same person a second time for
    // alice is none either.
    r = run(p + QStringList{"face", "add", "carol"} + images({johns("John_Simm", 0)}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    r = run(p + QStringList{"face", "add", "alice"} + images({johns("John_Salley", 2)}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));

    const QString salley = johns("John_Salley", 3);
    r = run(p + QStringList{"face", "add", "carol"} + images({salley}));
    QCOMPARE(r.exitCode, 1);
    const QRegularExpression named(QStringLiteral("permctl: photo %1: the face is within the threshold 0.55 of user "
                                                  "alice at 0\\.[0-9]{3}\\b")
                                       .arg(QRegularExpression::escape(salley)));
    QVERIFY2(named.match(r.err).hasMatch(), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("nothing enrolled: one face, one account; --force enrols it anyway")),
             qPrintable(r.err));
    QCOMPARE(run(p + QStringList{"face", "list", "carol"}).out.count(QLatin1Char('\n')), 2);

    r = run(p + QStringList{"face", "add", "carol", "--force"} + images({salley}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(named.match(r.err).hasMatch(), qPrintable(r.err));
    QCOMPARE(run(p + QStringList{"face", "list", "carol"}).out.count(QLatin1Char('\n')), 3);
    const QJsonArray audit = QJsonDocument::fromJson(run(p + QStringList{"audit", "--json"}).out.toUtf8()).array();
    const QString note = audit.last().toObject().value(QStringLiteral("note")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^enrolled 1 template\\(s\\) for carol, model .*; forced: within the "
                                               "threshold of alice at 0\\.[0-9]{3}$"))
                 .match(note)
                 .hasMatch(),
             qPrintable(note));
    QCOMPARE(r.out.trimmed().section(QLatin1Char('\n'), -1), note);
}

// A face turned away from the camera, as far as a flat photo can show it: the
// half of the frame right of the nose squeezed to a third.
cv::Mat turned(const cv::Mat &frame)
{
    const int middle = frame.cols / 2;
    cv::Mat squeezed;
    cv::resize(frame(cv::Rect(middle, 0, frame.cols - middle, frame.rows)), squeezed,
               cv::Size((frame.cols - middle) / 3, frame.rows), 0, 0, cv::INTER_AREA);
    cv::Mat out = frame.clone();
    squeezed.copyTo(out(cv::Rect(middle, 0, squeezed.cols, frame.rows)));
    out(cv::Rect(middle + squeezed.cols, 0, frame.cols - middle - squeezed.cols, frame.rows))
        .setTo(frame.at<cv::Vec3b>(0, frame.cols - 1));
    return out;
}

// Enrolment from an image sequence and a video of good frames among dark,
// blurred, two-face and turned ones: the best distinct good frames are
// enrolled, every other frame is named with its reason, and face test then
// accepts the person frame by frame.
void TestFaceStore::enrolFromClip()
{
    const auto photo = [](int index) { return cv::imread(johns("John_Salley", index).toStdString(), cv::IMREAD_COLOR); };
    CFaceClip clip;
    clip.addDark(1);                                   // frame 1
    clip.add(CFaceClip::faceFrame(photo(0), 0) * 0.2); // 2: dark
    clip.addFace(photo(0), 2);                         // 3-4: good
    for (int step = 0; step < 2; ++step) {             // 5-6: blurred
        cv::Mat blurred;
        cv::GaussianBlur(CFaceClip::faceFrame(photo(1), step), blurred, cv::Size(0, 0), 5.0);
        clip.add(blurred);
    }
    clip.addTwoFaces(photo(2), cv::imread(johns("John_Simm", 0).toStdString(), cv::IMREAD_COLOR), 2); // 7-8
    for (int step = 0; step < 2; ++step)               // 9-10: turned
        clip.add(turned(CFaceClip::faceFrame(photo(3), step)));
    clip.addFace(photo(1), 2);                         // 11-12: good
    clip.addFace(photo(2), 2);                         // 13-14: good
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString pattern;
    QString error;
    QVERIFY2(clip.writeImages(dir.path(), pattern, error), qPrintable(error));

    const QString name = profile(QStringLiteral("sqlite"));
    const QStringList p = {QStringLiteral("--profile"), name};
    QCOMPARE(run(p + QStringList{"add-user", "salley", "--no-password"}).exitCode, 0);
    m_home->setSetting(QStringLiteral("face/enrol_templates"), 3);
    SRun r = run(p + QStringList{"face", "add", "salley", "--images", pattern, "--keep-photo"});
    QCOMPARE(r.exitCode, 2);
    r = run(p + QStringList{"face", "add", "salley", "--images", pattern});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    const QString summary = r.out.split(QLatin1Char('\n')).filter(QLatin1String(" frame(s): ")).value(0);
    QVERIFY2(summary.startsWith(QLatin1String("14 frame(s): 6 fit, 3 chosen (")), qPrintable(r.out));
    QVERIFY2(summary.contains(QLatin1String("refused: no face: frame-000.png;")), qPrintable(summary));
    QVERIFY2(summary.contains(QLatin1String("too dark: frame-001.png;")), qPrintable(summary));
    QVERIFY2(summary.contains(QLatin1String("blurred: frame-004.png, frame-005.png")), qPrintable(summary));
    QVERIFY2(summary.contains(QLatin1String("more than one face: frame-006.png, frame-007.png")), qPrintable(summary));
    QVERIFY2(summary.contains(QLatin1String("not facing the camera: frame-008.png, frame-009.png")), qPrintable(summary));
    // One of each good pair: the frames of one photo are all but the same.
    const QString chosen = summary.section(QStringLiteral(" chosen ("), 1).section(QLatin1Char(')'), 0, 0);
    for (const char *pair : {"frame-00[23]", "frame-01[01]", "frame-01[23]"})
        QVERIFY2(chosen.count(QRegularExpression(QLatin1String(pair))) == 1, qPrintable(summary));
    QCOMPARE(run(p + QStringList{"face", "list", "salley"}).out.count(QLatin1Char('\n')), 4);

    // The same clip as a video, frame by frame in face test.
    if (!CFaceClip::videoUnavailable().isEmpty())
        QSKIP(qPrintable(CFaceClip::videoUnavailable()));
    const QString video = dir.filePath(QStringLiteral("clip.mkv"));
    QVERIFY2(clip.writeVideo(video, error), qPrintable(error));
    r = run(p + QStringList{"face", "test", "salley", "--video", video});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QLatin1String("frame 1: no face\n")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QLatin1String("frame 7: more than one face\n")), qPrintable(r.out));
    // The matcher names salley at once; the terminal's vote (3 of 5) not
    // before three frames, and the two-face frames start it afresh.
    QVERIFY2(r.out.contains(QLatin1String("the terminal's of 3 votes in 5 frames\n")), qPrintable(r.out));
    QVERIFY2(QRegularExpression(QStringLiteral("frame 3: salley 0\\.[0-9]{3}, distance to salley 0\\.[0-9]{3}, "
                                               "verdict: salley; terminal: nobody yet\n"))
                 .match(r.out)
                 .hasMatch(),
             qPrintable(r.out));
    QVERIFY2(QRegularExpression(QStringLiteral("frame 9: [^\n]*; terminal: nobody yet\n")).match(r.out).hasMatch(),
             qPrintable(r.out));
    QVERIFY2(QRegularExpression(QStringLiteral("frame 14: [^\n]*verdict: salley; terminal: salley\n"))
                 .match(r.out)
                 .hasMatch(),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QLatin1String("14 frame(s), ")), qPrintable(r.out));
    QVERIFY2(r.out.endsWith(QLatin1String("; the terminal would answer salley\n")), qPrintable(r.out));
    // Another user's test of the same clip: the terminal would answer
    // salley, not them.
    QCOMPARE(run(p + QStringList{"add-user", "simm", "--no-password"}).exitCode, 0);
    QCOMPARE(run(p + QStringList{"face", "test", "simm", "--video", video}).exitCode, 1);
}

// --camera without a device is the terminal's camera, face/camera; a device
// given after it is that one, and an option after it is never taken for one.
void TestFaceStore::cameraDefault_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("device");
    const QString setting = QStringLiteral("/nonexistent/camera-of-the-settings");
    QTest::newRow("add, last") << QStringList{"face", "add", "salley", "--camera"} << setting;
    QTest::newRow("add, before an option") << QStringList{"face", "add", "salley", "--camera", "--force"} << setting;
    QTest::newRow("add, first") << QStringList{"face", "add", "--camera", "--force", "salley"} << setting;
    QTest::newRow("add, a device") << QStringList{"face", "add", "salley", "--camera", "/nonexistent/video7"}
                                   << QStringLiteral("/nonexistent/video7");
    QTest::newRow("add, a device with =") << QStringList{"face", "add", "salley", "--camera=/nonexistent/video8"}
                                          << QStringLiteral("/nonexistent/video8");
    QTest::newRow("test, last") << QStringList{"face", "test", "--camera"} << setting;
    QTest::newRow("test, a device") << QStringList{"face", "test", "salley", "--camera", "/nonexistent/video9"}
                                    << QStringLiteral("/nonexistent/video9");
}

void TestFaceStore::cameraDefault()
{
    QFETCH(QStringList, args);
    QFETCH(QString, device);
    const QString name = profile(QStringLiteral("sqlite"));
    const QStringList p = {QStringLiteral("--profile"), name};
    QCOMPARE(run(p + QStringList{"add-user", "salley", "--no-password"}).exitCode, 0);
    m_home->setSetting(QStringLiteral("face/camera"), QStringLiteral("/nonexistent/camera-of-the-settings"));
    const SRun r = run(p + args);
    m_home->setSetting(QStringLiteral("face/camera"), QStringLiteral("/dev/video0"));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("cannot open camera %1\n").arg(device)), qPrintable(r.err));
}

// With a display that opens, face add from frames shows them in a window
// (and enrols as without one); --no-window, or a display that does not
// open, leaves it to the terminal's lines.
void TestFaceStore::enrolWindow_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("noWindow");
    QTest::addColumn<bool>("window");
#if defined(Q_OS_LINUX)
    // An X display of the test's own.
    QTest::newRow("a display") << QStringLiteral("xvfb") << false << true;
    QTest::newRow("a display, --no-window") << QStringLiteral("xvfb") << true << false;
    QTest::newRow("a display that does not open") << QStringLiteral(":9999") << false << false;
#endif
    QTest::newRow("no display") << QString() << false << false;
}

void TestFaceStore::enrolWindow()
{
    QFETCH(QString, display);
    QFETCH(bool, noWindow);
    QFETCH(bool, window);
    CXvfbServer server;
    if (display == QLatin1String("xvfb")) {
        QVERIFY2(server.start(640, 480), qPrintable(server.errorString()));
        display = server.display();
    }
    CFaceClip clip;
    clip.addFace(cv::imread(johns("John_Salley", 0).toStdString(), cv::IMREAD_COLOR), 3);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString pattern;
    QString error;
    QVERIFY2(clip.writeImages(dir.path(), pattern, error), qPrintable(error));
    const QStringList p = {QStringLiteral("--profile"), profile(QStringLiteral("sqlite"))};
    QCOMPARE(run(p + QStringList{"add-user", "salley", "--no-password"}).exitCode, 0);
    QStringList args = p + QStringList{"face", "add", "salley", "--images", pattern};
    if (noWindow)
        args << QStringLiteral("--no-window");
    const SRun r = run(args, QStringList(), display);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(QLatin1String("3 frame(s): 3 fit, 1 chosen")), qPrintable(r.out));
    QCOMPARE(r.out.contains(QLatin1String("showing the frames in a window")), window);
}

QTEST_GUILESS_MAIN(TestFaceStore)
#include "tst_facestore.moc"
