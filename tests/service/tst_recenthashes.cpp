/*
 * Fills a cache through keep() and forget(), then checks what a lookup gives back. Each test
 * builds its own cache, so no entry passes between tests. hashOf() makes an entry from a short
 * text and found() returns that text, so a comparison shows which keep() call an entry came from.
 */
#include "CRecentHashes.h"

#include <QTextCodec>
#include <QtTest>

using tqm_service::CRecentHashes;

// The hashes a service verifies early: a name is told apart by its encoding
// too, and no more than the capacity is kept, the names used least recently
// making way.
class TestRecentHashes : public QObject
{
    Q_OBJECT

private slots:
    void keptByNameAndEncoding();
    void leastRecentMakesWay();
};

namespace {

CRecentHashes::SHash hashOf(const QByteArray &text)
{
    CRecentHashes::SHash hash;
    hash.hash = text;
    hash.memoryBytes = 1;
    hash.iterations = 2;
    return hash;
}

QByteArray found(const CRecentHashes &hashes, const std::string &name, const QTextCodec *codec = nullptr)
{
    CRecentHashes::SHash hash;
    // A miss reads as "none", so no test may keep an entry with that text.
    return hashes.find(name, codec, hash) ? hash.hash : QByteArray("none");
}

} // namespace

void TestRecentHashes::keptByNameAndEncoding()
{
    CRecentHashes hashes;
    const QTextCodec *gbk = QTextCodec::codecForName("GBK");
    // codecForName() gives null for a codec Qt lacks, and a null codec here would make both
    // "alice" entries share one key.
    QVERIFY(gbk);
    hashes.keep("alice", nullptr, hashOf("a"));
    hashes.keep("alice", gbk, hashOf("b"));
    QCOMPARE(found(hashes, "alice"), QByteArray("a"));
    QCOMPARE(found(hashes, "alice", gbk), QByteArray("b"));
    QCOMPARE(found(hashes, "Alice"), QByteArray("none"));

    hashes.keep("alice", nullptr, hashOf("c"));
    QCOMPARE(found(hashes, "alice"), QByteArray("c"));
    hashes.forget("alice", nullptr);
    QCOMPARE(found(hashes, "alice"), QByteArray("none"));
    QCOMPARE(found(hashes, "alice", gbk), QByteArray("b"));
}

void TestRecentHashes::leastRecentMakesWay()
{
    CRecentHashes hashes;
    const auto name = [](std::size_t i) { return "user" + std::to_string(i); };
    for (std::size_t i = 0; i < CRecentHashes::kCapacity; ++i)
        hashes.keep(name(i), nullptr, hashOf(QByteArray::number(qulonglong(i))));
    // Kept again, the first name is the most recent: the second makes way.
    hashes.keep(name(0), nullptr, hashOf("0 again"));
    // The cache is full, so this new name pushes one out; name(2) survives only if kCapacity is at
    // least 3.
    hashes.keep("one more", nullptr, hashOf("more"));
    QCOMPARE(found(hashes, name(0)), QByteArray("0 again"));
    QCOMPARE(found(hashes, name(1)), QByteArray("none"));
    QCOMPARE(found(hashes, name(2)), QByteArray("2"));
    QCOMPARE(found(hashes, "one more"), QByteArray("more"));
    // Exactly kCapacity new names displace all earlier ones, yet "flood0", the oldest of them,
    // must still fit.
    for (std::size_t i = 0; i < CRecentHashes::kCapacity; ++i)
        hashes.keep("flood" + std::to_string(i), nullptr, hashOf("f"));
    QCOMPARE(found(hashes, name(0)), QByteArray("none"));
    QCOMPARE(found(hashes, "one more"), QByteArray("none"));
    QCOMPARE(found(hashes, "flood0"), QByteArray("f"));
}

QTEST_GUILESS_MAIN(TestRecentHashes)
#include "tst_recenthashes.moc"
