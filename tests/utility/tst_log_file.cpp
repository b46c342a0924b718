// The station's log file: what sits at its name in the shared log folder is
// only written when it is a regular file of this user or of the folder's
// group; a link is refused and named; files made, also by rolling, have the
// access asked for whatever the umask.
#include "pub_logger_api/CLogFile.h"
#include "pub_logger_api/CLogFileAppender.h"
#include "pub_logger_api/LoggerApi.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using tqm_public::CLogFile;
using tqm_public::CLogFileAppender;
using tqm_public::COwnerOnlyFiles;

// QtTest carries the columns of a row as QVariant values, which takes a type of one's own only
// once it is declared like this.
Q_DECLARE_METATYPE(COwnerOnlyFiles::Access)

namespace {

// Written to the file that the planted links lead to. If it reads back unchanged, nothing was
// written through the link.
const QByteArray kVictimText = "root's own file\n";

QByteArray contents(const QString &path)
{
    QFile file(path);
    // The marker differs from every expected content, so a file that cannot be opened fails the
    // comparison and does not pass for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

int modeOf(const QString &path)
{
    struct stat st;
    // lstat looks at the name itself and does not follow a link. The mask keeps the permission
    // bits and drops the file type; -1, which no mode can be, stands for a missing file.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    void open_data();
    void open();
    void rolling();
    void rolledByAnother();
    void plantedLinkNamed();
};

void TestLogFile::open_data()
{
    // The word says what open() puts at the log's name beforehand; refusal is a part of the
    // message expected back.
    QTest::addColumn<QString>("planted");
    QTest::addColumn<COwnerOnlyFiles::Access>("access");
    QTest::addColumn<QString>("refusal"); // empty: the file is opened

    const auto owner = COwnerOnlyFiles::Access::Owner;
    const auto group = COwnerOnlyFiles::Access::OwnerAndGroup;
    QTest::newRow("missing, owner only") << "nothing" << owner << QString();
    QTest::newRow("missing, group") << "nothing" << group << QString();
    QTest::newRow("own file") << "own" << owner << QString();
    QTest::newRow("link to another file") << "link" << group << "a symbolic link, refused";
    QTest::newRow("dangling link") << "dangling" << group << "a symbolic link, refused";
    QTest::newRow("FIFO") << "fifo" << group << "not a regular file, refused";
    QTest::newRow("hard link") << "hardlink" << group << "more than one name";
    QTest::newRow("another user's file") << "foreign" << group << "neither this user nor the log folder's group";
    // The same file is accepted here and refused in the next row: ownership by the group counts
    // only when group access was asked for.
    QTest::newRow("the group's file, group access") << "groups" << group << QString();
    QTest::newRow("the group's file, owner only") << "groups" << owner
                                                  << "neither this user nor the log folder's group";
}

void TestLogFile::open()
{
    QFETCH(QString, planted);
    QFETCH(COwnerOnlyFiles::Access, access);
    QFETCH(QString, refusal);
    const bool root = ::geteuid() == 0;
    // Only root can give a file away, so just these rows are skipped for other users and the rest
    // still run.
    if ((planted == "foreign" || planted == "groups") && !root)
        QSKIP("needs root to give a file to another user");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("station.log");
    const QString victim = dir.filePath("victim");
    // Made in every row, though only the link and hardlink rows lead to it, so that its content
    // can be checked after any refusal.
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.write(kVictimText);
    v.close();
    const QByteArray native = QFile::encodeName(path);
    const struct passwd *nobody = ::getpwnam("nobody");
    if (planted == "own" || planted == "foreign" || planted == "groups") {
        // The earlier line shows later whether the log was appended to or cut off.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("before\n");
    }
    if (planted == "link")
        QVERIFY(QFile::link(victim, path));
    if (planted == "dangling")
        QVERIFY(QFile::link(dir.filePath("nowhere"), path));
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so an open
    // that did not guard against that would hang the test.
    if (planted == "fifo")
        QCOMPARE(::mkfifo(native.constData(), 0660), 0);
    // A hard link is a regular file like any other and lstat shows no link; only the link count of
    // 2 gives it away.
    if (planted == "hardlink")
        QCOMPARE(::link(QFile::encodeName(victim).constData(), native.constData()), 0);
    if (planted == "foreign" || planted == "groups") {
        QVERIFY(nobody);
        // "groups": another member's file, the folder's group, writable for it.
        const gid_t gid = planted == "groups" ? ::getegid() : nobody->pw_gid;
        QCOMPARE(::chown(native.constData(), nobody->pw_uid, gid), 0);
        QCOMPARE(::chmod(native.constData(), planted == "groups" ? 0660 : 0644), 0);
    }

    // With a umask of 0 the new file gets exactly the bits that were asked for, so 0600 cannot
    // come about by the umask's help. The other rows open an existing file under a strict one.
    const mode_t old = ::umask(planted == "nothing" ? 0 : 077);
    CLogFile file;
    std::string error;
    // The umask belongs to the whole process, so it is put back right after this call, before a
    // failing check can leave the test.
    const bool opened = file.open(path.toStdString(), access, error);
    ::umask(old);

    if (!refusal.isEmpty()) {
        QVERIFY(!opened);
        // The message has to name the file as well as the reason, so that a user can find what is
        // in the way.
        QVERIFY2(QString::fromStdString(error).contains(path), error.c_str());
        QVERIFY2(QString::fromStdString(error).contains(refusal), error.c_str());
        QCOMPARE(contents(victim), kVictimText);
        return;
    }
    QVERIFY2(opened, error.c_str());
    QVERIFY(file.write("line\n", 5));
    file.close();
    // An existing log keeps its content and gets the new line at its end.
    QCOMPARE(contents(path), QByteArray(planted == "nothing" ? "line\n" : "before\nline\n"));
    // Only a file made by the open itself is checked, as the planted ones had their modes
    // beforehand.
    if (planted == "nothing")
        QCOMPARE(modeOf(path), access == COwnerOnlyFiles::Access::OwnerAndGroup ? 0660 : 0600);
}

// Past its size the log becomes station.log.1 and a new station.log is made
// 0660, under a umask that would make it 0600.
void TestLogFile::rolling()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("station.log");
    const mode_t old = ::umask(077);
    // A size of 100 bytes and two old files to keep. The shared pointer owns the appender, so the
    // logger and this test can both hold it.
    log4cplus::SharedAppenderPtr appender(
        new CLogFileAppender(path.toStdString(), COwnerOnlyFiles::Access::OwnerAndGroup, 100, 2));
    std::string error;
    QVERIFY2(static_cast<CLogFileAppender *>(appender.get())->open(error), error.c_str());
    log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("test.rolling"));
    // Keeps the lines out of the appenders of parent loggers.
    logger.setAdditivity(false);
    logger.addAppender(appender);
    for (int i = 0; i < 10; ++i)
        LOG4CPLUS_INFO(logger, "a line of about forty characters, number " << i);
    // Loggers live as long as the process, so the appender is taken off before its folder goes.
    // The umask is put back only afterwards, since the files made by rolling are to be made under
    // the strict one.
    logger.removeAllAppenders();
    ::umask(old);

    for (const QString &name : {path, path + ".1", path + ".2"}) {
        QVERIFY2(QFileInfo::exists(name), qPrintable(name));
        QCOMPARE(modeOf(name), 0660);
    }
    // The oldest file is dropped at each further roll, so a third one never stays.
    QVERIFY(!QFileInfo::exists(path + ".3"));
    QVERIFY(contents(path + ".2").contains("number 6"));
    QVERIFY(contents(path + ".1").contains("number 8"));
}

// Two processes share the log: the one that finds it rolled already opens
// the new file rather than rolling once more.
void TestLogFile::rolledByAnother()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("station.log");
    const auto access = COwnerOnlyFiles::Access::Owner;
    log4cplus::SharedAppenderPtr first(new CLogFileAppender(path.toStdString(), access, 50, 5));
    // Two appenders with an open file each play the two processes; both are opened before either
    // of them rolls.
    log4cplus::SharedAppenderPtr second(new CLogFileAppender(path.toStdString(), access, 50, 5));
    std::string error;
    QVERIFY(static_cast<CLogFileAppender *>(first.get())->open(error));
    QVERIFY(static_cast<CLogFileAppender *>(second.get())->open(error));
    log4cplus::Logger one = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("test.one"));
    log4cplus::Logger two = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("test.two"));
    for (log4cplus::Logger *logger : {&one, &two})
        logger->setAdditivity(false);
    one.addAppender(first);
    two.addAppender(second);
    LOG4CPLUS_INFO(one, "the first process fills the file and rolls it");
    // This appender still has the file open that has meanwhile become station.log.1. It is past
    // its size, and a second roll at this point would push the first process's line on to .2.
    LOG4CPLUS_INFO(two, "the second process's line, past the size too");
    LOG4CPLUS_INFO(two, "the second process in the new file");
    one.removeAllAppenders();
    two.removeAllAppenders();

    QVERIFY(!QFileInfo::exists(path + ".2"));
    QVERIFY(contents(path + ".1").contains("fills the file"));
    // The last line shows that the second appender really went over to the new file and did not
    // keep writing to the rolled one.
    QVERIFY(contents(path).contains("in the new file"));
}

// A program whose log name is a planted link logs nothing and says why.
void TestLogFile::plantedLinkNamed()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The child gets this folder as its product home, so the log folder must exist for the link to
    // be planted in it.
    QVERIFY(QDir(home.path()).mkpath("log"));
    QVERIFY(QDir(home.path()).mkpath("etc"));
    const QString victim = home.filePath("victim");
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.write(kVictimText);
    v.close();
    const QString log = home.filePath("log/station.log");
    QVERIFY(QFile::link(victim, log));

    // The logger is tried in a process of its own, because it takes its home from the environment
    // and its complaint has to be caught from standard error.
    QProcess child;
    // The child starts from a copy of the full environment, so that it still finds its libraries,
    // and only the home is changed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TQM_PRODUCT_HOME", home.path());
    child.setProcessEnvironment(env);
    // The test program starts itself again; main() sees the argument and takes the short way
    // without running any tests.
    child.start(QCoreApplication::applicationFilePath(), {"--log-a-line"});
    QVERIFY(child.waitForFinished(30000));
    const QByteArray err = child.readAllStandardError();
    QCOMPARE(child.exitCode(), 3); // the logger said it is not logging
    QVERIFY2(err.contains(QFile::encodeName(log) + ": a symbolic link, refused: not logging"), err.constData());
    // The exit code and the message could be right even if something had been written, so the
    // link's target is checked as well.
    QCOMPARE(contents(victim), kVictimText);
}

// "--log-a-line": the program as a station's program, logging one line;
// exit code 3 when the logger is not configured.
int main(int argc, char **argv)
{
    // Handled before the test framework gets the arguments, which would reject this one as
    // unknown.
    if (argc == 2 && qstrcmp(argv[1], "--log-a-line") == 0) {
        bool ok = false;
        log4cplus::Logger logger = tqm_public::getLogger(ok);
        if (!ok)
            return 3;
        LOG4CPLUS_INFO(logger, "a line");
        return 0;
    }
    // Has to exist before the tests run, since plantedLinkNamed asks it for the program's path and
    // QProcess works with it.
    QCoreApplication app(argc, argv);
    TestLogFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log_file.moc"
