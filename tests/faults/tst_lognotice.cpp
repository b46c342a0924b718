// The station's log on a folder that fills up (a small tmpfs of the test's
// own, where the test may mount one): the first line lost is told on
// standard error once, and the count of lost lines is logged when writing
// works again.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

class TestLogNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fullLogFolder();

private:
    bool writeLines(QProcess &writer, int count);

    QTemporaryDir m_home;
    QString m_log;
    bool m_mounted = false;
};

void TestLogNotice::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_log = m_home.filePath(QStringLiteral("log"));
    QVERIFY(QDir().mkpath(m_log));
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_log).constData(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    if (!m_mounted)
        QSKIP("no tmpfs can be mounted here (the test needs root and the right to mount)");
}

void TestLogNotice::cleanupTestCase()
{
    if (m_mounted)
        ::umount(QFile::encodeName(m_log).constData());
}

bool TestLogNotice::writeLines(QProcess &writer, int count)
{
    writer.write(QByteArray::number(count) + '\n');
    if (!writer.waitForBytesWritten(10000))
        return false;
    while (!writer.canReadLine()) {
        if (!writer.waitForReadyRead(30000))
            return false;
    }
    return writer.readLine().trimmed() == "done";
}

void TestLogNotice::fullLogFolder()
{
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TQM_PRODUCT_HOME"), m_home.path());
    writer.setProcessEnvironment(env);
    writer.start(QStringLiteral(LOG_WRITER), QStringList());
    QVERIFY(writer.waitForStarted());
    QVERIFY(writeLines(writer, 5));

    // Every byte left is taken.
    QFile filler(m_log + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(512, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    const int during = 300;
    QVERIFY(writeLines(writer, during));
    QVERIFY(filler.remove());
    // log4cplus tries the file again a second after it failed.
    QThread::msleep(1100);
    QVERIFY(writeLines(writer, 5));
    writer.closeWriteChannel();
    QVERIFY(writer.waitForFinished(30000));
    QCOMPARE(writer.exitCode(), 0);

    const QString err = QString::fromLocal8Bit(writer.readAllStandardError());
    QCOMPARE(err.count(QStringLiteral("cannot be written: its lines are lost until it can")), 1);
    QFile log(m_log + QStringLiteral("/station.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const QRegularExpressionMatch lost = QRegularExpression(QStringLiteral("(\\d+) lines were lost while the log file")).match(text);
    QVERIFY2(lost.hasMatch(), qPrintable(text.right(400)));
    const int count = lost.captured(1).toInt();
    QVERIFY2(count >= 1 && count <= during + 1, qPrintable(lost.captured(0)));
    QCOMPARE(err.count(lost.captured(0)), 1);
    // The last line logged was written after the count.
    QVERIFY(text.indexOf(lost.captured(0)) < text.lastIndexOf(QStringLiteral("line %1").arg(5 + during + 5)));
}

QTEST_GUILESS_MAIN(TestLogNotice)
#include "tst_lognotice.moc"
