// The data folder on a small tmpfs of the test's own (where the test may
// mount one), left with little or no free space: wrong passwords from a
// station process and an administrator adding a user. The lockout holds,
// every answer -1011 has its audit row, permctl's exit code says whether the
// user is there, the store stays sound and nothing is lost once space is
// freed.
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using tqm_service::CPermStore;

namespace {

constexpr int kLimit = 5;
constexpr int kAttempts = kLimit + 3;

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nearlyFull_data();
    void nearlyFull();

private:
    // Leaves free bytes on the tmpfs, the rest taken by a filler file.
    bool fillLeaving(qint64 free);
    qint64 freeBytes() const;
    // A station process's wrong-password logins: the codes it printed
    // (none when it could not open the store).
    bool wrongLogins(const QString &profile, QList<int> &codes);
    int permctl(const QStringList &args, QString &err);

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    QString m_data;
    bool m_mounted = false;
};

void TestFullDisk::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    m_data = m_home->path() + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(m_data));
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_data).constData(), "tmpfs", 0, "size=2m,mode=0700") == 0;
    if (!m_mounted)
        QSKIP("no tmpfs can be mounted here (the test needs root and the right to mount)");
}

void TestFullDisk::cleanupTestCase()
{
    if (m_mounted)
        ::umount(QFile::encodeName(m_data).constData());
}

qint64 TestFullDisk::freeBytes() const
{
    struct statvfs s;
    if (::statvfs(QFile::encodeName(m_data).constData(), &s) != 0)
        return -1;
    return qint64(s.f_bavail) * qint64(s.f_frsize);
}

bool TestFullDisk::fillLeaving(qint64 free)
{
    QFile filler(m_data + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    while (freeBytes() > free && filler.write(block) == block.size()) {
    }
    // Take back what the last block took beyond the level.
    const qint64 over = free - freeBytes();
    if (over > 0 && !filler.resize(qMax<qint64>(0, filler.size() - over)))
        return false;
    return freeBytes() >= 0;
}

bool TestFullDisk::wrongLogins(const QString &profile, QList<int> &codes)
{
    QProcess p;
    p.setProcessEnvironment(m_home->processEnvironment());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(PERM_HAMMER), {profile, QStringLiteral("alice"), QString::number(kAttempts),
                                          QStringLiteral("login")});
    if (!p.waitForStarted())
        return false;
    p.write("wrong-pw\n0\n");
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        return false;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty() && line != "ready")
            codes << line.toInt();
    }
    // A store it cannot open is refused, as on a full disk it may be.
    return p.exitCode() == 0 || (p.exitCode() == 1 && codes.isEmpty());
}

int TestFullDisk::permctl(const QStringList &args, QString &err)
{
    QProcess p;
    p.setProcessEnvironment(m_home->processEnvironment());
    p.start(QStringLiteral(PERMCTL), args);
    if (!p.waitForFinished(60000))
        return -1;
    err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

void TestFullDisk::nearlyFull_data()
{
    QTest::addColumn<int>("freeKib");
    // The long run walks from 0 to 300 KiB in steps of 7 KiB.
    QList<int> levels;
    if (qEnvironmentVariableIsSet("BI_FAULTS_LONG")) {
        for (int kib = 0; kib < 300; kib += 7)
            levels << kib;
        levels << 300;
    } else {
        levels = {0, 32, 48, 56, 64, 80, 100, 124, 300};
    }
    for (const int kib : levels)
        QTest::newRow(qPrintable(QStringLiteral("%1 KiB free").arg(kib))) << kib;
}

void TestFullDisk::nearlyFull()
{
    QFETCH(int, freeKib);
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"), {{QStringLiteral("lockout_failures"), kLimit},
                                                                           {QStringLiteral("lockout_seconds"), 3600}});
    {
        CPermStore store(profile, QStringLiteral("seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), "right"));
    }
    QVERIFY(fillLeaving(qint64(freeKib) * 1024));

    QList<int> codes;
    QVERIFY(wrongLogins(profile, codes));
    QString err;
    const int added = permctl({QStringLiteral("--profile"), profile, QStringLiteral("add-user"), QStringLiteral("bob"),
                               QStringLiteral("--no-password")},
                              err);
    QVERIFY2(added == 0 || added == 1, qPrintable(err));
    QVERIFY(QFile::remove(m_data + QStringLiteral("/filler")));

    QCOMPARE(m_home->scalar(profile, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    const int verified = codes.count(-1011);
    qInfo("%d KiB free: %d answers -1011, %d -1013, %d -1; add-user exit %d", freeKib, verified,
          int(codes.count(-1013)), int(codes.count(-1)), added);
    for (const int code : codes)
        QVERIFY2(code == -1011 || code == -1013 || code == -1, qPrintable(QString::number(code)));
    QVERIFY(verified <= kLimit);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COALESCE(SUM(repeat_count), 0) FROM audit WHERE code = -1011"))
                 .toInt(),
             verified);
    // Every charge the store kept is a failure counted against alice.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users WHERE login_name = 'alice'")).toInt(),
             m_home->scalar(profile, QStringLiteral("SELECT COALESCE(SUM(repeat_count), 0) FROM audit"
                                                    " WHERE action = 'login' AND code IN (-1, -1011)"))
                 .toInt());
    const bool bobThere = m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM users WHERE login_name = 'bob'"))
                              .toInt()
        == 1;
    QVERIFY2(bobThere == (added == 0), qPrintable(err));

    // With space again: everything is there and works.
    QCOMPARE(permctl({QStringLiteral("--profile"), profile, QStringLiteral("add-user"), QStringLiteral("bob"),
                      QStringLiteral("--no-password")},
                     err),
             bobThere ? 1 : 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM users WHERE login_name = 'bob'")).toInt(), 1);
    codes.clear();
    QVERIFY(wrongLogins(profile, codes));
    QCOMPARE(codes.count(-1), 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COALESCE(SUM(repeat_count), 0) FROM audit WHERE code = -1011"))
                 .toInt(),
             verified + codes.count(-1011));
    QVERIFY(verified + codes.count(-1011) <= kLimit);
    // Eight more wrong passwords with space: alice is locked at the limit.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users WHERE login_name = 'alice'")).toInt(),
             kLimit);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COALESCE(SUM(repeat_count), 0) FROM audit"
                                                    " WHERE action = 'login' AND code IN (-1, -1011)"))
                 .toInt(),
             kLimit);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));

    // Room for the next level.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(m_data + QLatin1Char('/') + profile + QStringLiteral(".db") + suffix);
}

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
