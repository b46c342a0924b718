// Windows: the folders and files COwnerOnlyFiles makes carry a protected
// DACL that names the owner (and with group access the administrators), read
// back here with the system's own calls; othersMayRead sees an entry for
// anyone else. Paths with blanks and Chinese names included.
#include "pub_utility_api/COwnerOnlyFiles.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

using tqm_public::COwnerOnlyFiles;

namespace {

// The system calls here take wide strings with backslashes. On Windows wchar_t is 16 bits wide, so
// the UTF-16 of the path passes through unchanged and blanks and Chinese names need no code page.
std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Gives the "S-1-..." form that the tests compare, or a null string when the conversion fails. The
// system allocates the text, so it is copied into a QString before LocalFree releases it.
QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// Reads the user's SID from the token of the running process. Any failing step leaves the result
// empty, which initTestCase checks before a test relies on it.
QString processUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    DWORD size = 0;
    // The first call passes no buffer, so it fails by design and just reports the size needed. The
    // second call fills a buffer of that size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), '\0');
    QString result;
    // The SID pointer in TOKEN_USER points into the same buffer, so the text has to be made while
    // buffer is alive.
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        result = sidText(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid);
    CloseHandle(token);
    return result;
}

// What the DACL of path says: whether it is protected from inheritance, and
// each entry as "SID:mask:flags" of allowed entries ("deny:..." otherwise).
struct SDacl
{
    // Stays false when the call failed and also when the object has a null DACL. A null DACL lets
    // everyone in, so it must not pass for a DACL with an empty entry list.
    bool read = false;
    bool isProtected = false;
    QString owner;
    // In DACL order: the SID text of each allowed entry, and the bare word "deny" for an entry of
    // another type. Comparing two lists therefore compares who is named and in which order, not
    // the access masks.
    QStringList entries;
};

// Fetches owner and DACL in one call and turns them into text. The owner and dacl pointers both
// point into descriptor, which is the one block to free, and it is freed after the last entry has
// been read.
SDacl readDacl(const QString &path)
{
    SDacl result;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(native(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                              nullptr, &descriptor)
        != ERROR_SUCCESS)
        return result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    result.read = dacl != nullptr;
    result.isProtected = control & SE_DACL_PROTECTED;
    result.owner = sidText(owner);
    // A null DACL skips the loop, so entries stays empty and read tells the two cases apart.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        GetAce(dacl, i, &entry);
        const auto *header = static_cast<ACE_HEADER *>(entry);
        // Each kind of entry begins with an ACE_HEADER, so the type can be read before the entry
        // is cast to the allowed layout.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            result.entries << QStringLiteral("deny");
            continue;
        }
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        // SidStart is the first DWORD of a SID stored in place at the end of the entry, so its
        // address is the SID.
        result.entries << sidText(PSID(&allowed->SidStart));
    }
    LocalFree(descriptor);
    return result;
}

// Adds an entry that lets Everyone read path.
bool grantEveryoneRead(const QString &path)
{
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(native(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &old, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    // Zeroed so that the fields not set below mean no inheritance and no further trustee.
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_READ;
    // GRANT_ACCESS merges with what the list already holds, so the owner's entry stays and the
    // file differs from an owner-only one by the added reader.
    access.grfAccessMode = GRANT_ACCESS;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // ptstrName is a pointer to writable text, hence a local array instead of a literal. It has to
    // live until SetEntriesInAclW returns.
    wchar_t everyone[] = L"Everyone";
    access.Trustee.ptstrName = everyone;
    PACL updated = nullptr;
    // Builds a new list from old and the added entry; old itself is not changed and still belongs
    // to descriptor.
    bool ok = SetEntriesInAclW(1, &access, old, &updated) == ERROR_SUCCESS;
    // SetNamedSecurityInfoW takes a non-const name, so it gets a named string it may write to.
    std::wstring name = native(path);
    // The && keeps a failed merge from being written: updated would still be null, and a null DACL
    // would open the file to everyone.
    ok = ok
         && SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  updated, nullptr)
                == ERROR_SUCCESS;
    // LocalFree accepts null, so this also holds after a failed merge.
    LocalFree(updated);
    LocalFree(descriptor);
    return ok;
}

// The well-known SID of the built-in Administrators group, the same on every Windows system
// whatever the group's translated name.
const QString kAdministrators = QStringLiteral("S-1-5-32-544");

} // namespace

// initTestCase finds the user's SID and probes what the system does with DACLs. The tests then
// make files and folders through COwnerOnlyFiles and read the result back with readDacl, skipping
// where a probe showed that the system does not keep what it is given.
class TestOwnerOnlyAcl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void madeWithDacl_data();
    void madeWithDacl();
    void existingLeftAlone();
    void openFileRestricted_data();
    void openFileRestricted();
    void othersMayRead_data();
    void othersMayRead();

private:
    // Shared by all tests, so each test and each row uses names of its own.
    QTemporaryDir m_dir;
    // The SID text of the process user, which the expected owner and entry lists are built from.
    QString m_user;
    // Whether the system keeps a DACL that a file is made with, tried with
    // the system's calls alone: Wine derives DACLs from Unix modes instead.
    bool m_keepsDacl = false;
    // The same for a DACL set on a file that exists: Wine widens the file's
    // mode instead, and derives an entry for Everyone from it.
    bool m_keepsSetDacl = false;
};

// Runs once before the tests. If a check fails here, Qt Test does not run them, so they can take
// m_user and both probe results as settled.
void TestOwnerOnlyAcl::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_user = processUserSid();
    QVERIFY(!m_user.isEmpty());
    // The temporary folder's own DACL is no owner-only one, so inheriting
    // from it would show in every row below.
    const SDacl parent = readDacl(m_dir.path());
    QVERIFY(parent.read);
    QVERIFY(parent.entries != QStringList{m_user});

    const QString probe = m_dir.filePath(QStringLiteral("probe"));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // SDDL for a protected DACL (D:P) with one allowed entry (A) that gives full file access (FA)
    // to the user.
    const std::wstring sddl = QStringLiteral("D:P(A;;FA;;;%1)").arg(m_user).toStdWString();
    QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                 nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // The security attributes count only for a file that this call creates. CREATE_NEW fails on an
    // existing file, so the probe cannot read back an older DACL.
    const HANDLE file = CreateFileW(native(probe).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // Freed before the check below, because a failing QVERIFY returns at once.
    LocalFree(descriptor);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // A different list is no failure of the test program; it makes madeWithDacl skip.
    m_keepsDacl = readDacl(probe).entries == QStringList{m_user};

    // The second probe starts from an ordinary file with the DACL it gets by default and then
    // replaces that DACL, the situation openFileRestricted depends on.
    const QString existing = m_dir.filePath(QStringLiteral("probe-set"));
    QFile made(existing);
    QVERIFY(made.open(QIODevice::WriteOnly));
    made.close();
    const std::wstring ownerOnly = QStringLiteral("D:P(A;;FA;;;%1)").arg(m_user).toStdWString();
    QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(ownerOnly.c_str(), SDDL_REVISION_1, &descriptor,
                                                                 nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    // acl points into descriptor, so descriptor must stay until the DACL has been set.
    QVERIFY(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    std::wstring name = native(existing);
    // Just the list is passed, not the descriptor's P mark. Without the PROTECTED flag the
    // folder's inheritable entries could join the list and the comparison below would fail.
    const DWORD set = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, acl, nullptr);
    LocalFree(descriptor);
    QCOMPARE(set, DWORD(ERROR_SUCCESS));
    m_keepsSetDacl = readDacl(existing).entries == QStringList{m_user};
}

// Each row names two levels, both missing at the start, so that makeFolder has to make the upper
// one as well.
void TestOwnerOnlyAcl::madeWithDacl_data()
{
    QTest::addColumn<QString>("folders"); // made below the temporary folder, missing ones each
    QTest::addColumn<bool>("groupAccess");

    QTest::newRow("owner") << QStringLiteral("data/log") << false;
    QTest::newRow("owner, blank and Chinese names") << QStringLiteral("产品 目录/日志") << false;
    QTest::newRow("owner and administrators") << QStringLiteral("shared/log") << true;
}

void TestOwnerOnlyAcl::madeWithDacl()
{
    if (!m_keepsDacl)
        QSKIP("this system does not keep the DACL a file is made with (Wine derives DACLs from Unix modes)");
    QFETCH(QString, folders);
    QFETCH(bool, groupAccess);
    const COwnerOnlyFiles::Access access =
        groupAccess ? COwnerOnlyFiles::Access::OwnerAndGroup : COwnerOnlyFiles::Access::Owner;
    // The comparison is by order too: the user's entry comes first, the administrators' second.
    const QStringList expected = groupAccess ? QStringList{m_user, kAdministrators} : QStringList{m_user};

    const QString leaf = m_dir.filePath(folders);
    QVERIFY(COwnerOnlyFiles::makeFolder(leaf.toStdString(), access));
    // The first part of the path: "data/log" gives "data".
    const QString top = m_dir.filePath(folders.section(QLatin1Char('/'), 0, 0));
    // The upper folder is checked like the leaf, since a folder made on the way with inherited
    // entries would leave its content open to others.
    for (const QString &folder : {top, leaf}) {
        const SDacl dacl = readDacl(folder);
        QVERIFY2(dacl.read, qPrintable(folder));
        QCOMPARE(dacl.owner, m_user);
        QCOMPARE(dacl.entries, expected);
        QVERIFY(dacl.isProtected);
    }

    const QString file = leaf + QStringLiteral("/用户 store.db");
    QVERIFY(COwnerOnlyFiles::makeFile(file.toStdString(), access));
    const SDacl dacl = readDacl(file);
    QCOMPARE(dacl.entries, expected);
    QVERIFY(dacl.isProtected);
    // This holds in the administrators row too: their entry does not count as others.
    QVERIFY(!COwnerOnlyFiles::othersMayRead(file.toStdString()));
    // The file is an ordinary one: its owner writes and reads it by name.
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write("row"), qint64(3));
}

// makeFile on a file that exists must succeed and change neither its DACL nor its content. The
// file is compared with its own earlier state, so no probe is needed.
void TestOwnerOnlyAcl::existingLeftAlone()
{
    const QString file = m_dir.filePath(QStringLiteral("existing.ini"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[a]\n");
    f.close();
    const QStringList before = readDacl(file).entries;
    QVERIFY(COwnerOnlyFiles::makeFile(file.toStdString()));
    QCOMPARE(readDacl(file).entries, before);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("[a]\n"));
}

void TestOwnerOnlyAcl::openFileRestricted_data()
{
    QTest::addColumn<bool>("groupAccess");
    QTest::newRow("owner") << false;
    QTest::newRow("owner and administrators") << true;
}

// A file another writer makes (here QSaveFile, as the audit archive does)
// gets the owner-only DACL while it is open and empty, and keeps it when it
// takes its name.
void TestOwnerOnlyAcl::openFileRestricted()
{
    if (!m_keepsSetDacl)
        QSKIP("this system does not keep a DACL set on a file (Wine widens the file's mode instead)");
    QFETCH(bool, groupAccess);
    const COwnerOnlyFiles::Access access =
        groupAccess ? COwnerOnlyFiles::Access::OwnerAndGroup : COwnerOnlyFiles::Access::Owner;
    // The row's flag becomes part of the name, "审计 archive 0.jsonl" or "审计 archive 1.jsonl", so
    // the rows do not share a file.
    const QString file = m_dir.filePath(QStringLiteral("审计 archive %1.jsonl").arg(groupAccess));
    QSaveFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Done before the first write, so no content is ever in the file under the wider DACL.
    QVERIFY(COwnerOnlyFiles::restrictOpenFile(f.handle(), access));
    QCOMPARE(f.write("row\n"), qint64(4));
    // QSaveFile writes to a temporary file and commit renames it. The DACL belongs to the file,
    // not to its name, so it has to be found under the final name.
    QVERIFY(f.commit());
    const SDacl dacl = readDacl(file);
    const QStringList expected = groupAccess ? QStringList{m_user, kAdministrators} : QStringList{m_user};
    QCOMPARE(dacl.entries, expected);
    QVERIFY(dacl.isProtected);
    QVERIFY(!COwnerOnlyFiles::othersMayRead(file.toStdString()));
}

void TestOwnerOnlyAcl::othersMayRead_data()
{
    QTest::addColumn<bool>("groupAccess");
    QTest::addColumn<bool>("everyone");
    QTest::addColumn<bool>("expected");

    QTest::newRow("owner only") << false << false << false;
    QTest::newRow("owner and administrators") << true << false << false;
    QTest::newRow("everyone may read") << false << true << true;
}

void TestOwnerOnlyAcl::othersMayRead()
{
    QFETCH(bool, groupAccess);
    QFETCH(bool, everyone);
    QFETCH(bool, expected);
    // Both flags go into the name: owner access with an entry for Everyone gives "设置 01.ini".
    const QString file = m_dir.filePath(QStringLiteral("设置 %1%2.ini").arg(groupAccess).arg(everyone));
    QVERIFY(COwnerOnlyFiles::makeFile(file.toStdString(), groupAccess ? COwnerOnlyFiles::Access::OwnerAndGroup
                                                                      : COwnerOnlyFiles::Access::Owner));
    if (everyone)
        QVERIFY(grantEveryoneRead(file));
    QCOMPARE(COwnerOnlyFiles::othersMayRead(file.toStdString()), expected);
    // A file that does not exist is answered with false, not with an error.
    QVERIFY(!COwnerOnlyFiles::othersMayRead(m_dir.filePath(QStringLiteral("missing.ini")).toStdString()));
}

QTEST_GUILESS_MAIN(TestOwnerOnlyAcl)
#include "tst_owner_only_acl.moc"
