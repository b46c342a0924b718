#include "CThreadSlot.h"

#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using tqm_service::CThreadSlot;

// The slot that keeps each thread's connections: a value is destroyed once,
// on its own thread, when the thread ends or when destroyValue() is called,
// also for many std::threads ending at once (under Wine too, where MinGW's
// thread_local destructors ran on freed memory then).
class TestThreadSlot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void destroyedOnItsThread_data();
    void destroyedOnItsThread();
    void mainThreadDestroyedNow();
};

namespace {

// What a thread keeps: a map with heap-held keys and values, as the
// service's per-thread maps are.
struct SValue
{
    std::thread::id owner;
    std::map<QString, QString> held;
};

struct SDestroyed
{
    std::thread::id owner;
    std::thread::id on;
    int held;
};

std::mutex g_mutex;
std::vector<SDestroyed> g_destroyed;

void destroyValue(void *value)
{
    auto *own = static_cast<SValue *>(value);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_destroyed.push_back({own->owner, std::this_thread::get_id(), int(own->held.size())});
    }
    delete own;
}

CThreadSlot &slot()
{
    static CThreadSlot *const instance = new CThreadSlot(destroyValue);
    return *instance;
}

int destroyedCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_destroyed.size());
}

void setOwnValue()
{
    auto *own = new SValue{std::this_thread::get_id(), {}};
    for (int i = 0; i < 16; ++i)
        own->held[QStringLiteral("connection %1").arg(i)] = QStringLiteral("perm_mng/%1").arg(i);
    slot().setValue(own);
}

} // namespace

void TestThreadSlot::init()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_destroyed.clear();
}

void TestThreadSlot::destroyedOnItsThread_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("early");

    QTest::newRow("one thread, as it ends") << 1 << false;
    QTest::newRow("one thread, destroyed before it ends") << 1 << true;
    QTest::newRow("32 threads ending at once") << 32 << false;
    QTest::newRow("32 threads, destroyed before they end") << 32 << true;
}

void TestThreadSlot::destroyedOnItsThread()
{
    QFETCH(int, threads);
    QFETCH(bool, early);

    // Every thread sets its value, then all wait to be released together,
    // so that they end at once.
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool release = false;
    std::vector<bool> emptyAfter(threads, false);
    int destroyedBeforeEnd = -1;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            setOwnValue();
            if (early) {
                slot().destroyValue();
                emptyAfter[t] = slot().value() == nullptr;
            }
            std::unique_lock<std::mutex> lock(mutex);
            ++ready;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ready == threads; });
        destroyedBeforeEnd = destroyedCount();
        release = true;
    }
    changed.notify_all();
    for (std::thread &thread : running)
        thread.join();

    QCOMPARE(destroyedBeforeEnd, early ? threads : 0);
    QCOMPARE(destroyedCount(), threads);
    for (const SDestroyed &destroyed : g_destroyed) {
        QVERIFY(destroyed.on == destroyed.owner);
        QCOMPARE(destroyed.held, 16);
    }
    if (early)
        QVERIFY(std::all_of(emptyAfter.begin(), emptyAfter.end(), [](bool empty) { return empty; }));
}

// The main thread's value, which no thread's end would destroy, goes when
// it is destroyed by hand; a second call finds nothing.
void TestThreadSlot::mainThreadDestroyedNow()
{
    QVERIFY(!slot().value());
    setOwnValue();
    QVERIFY(slot().value());
    slot().destroyValue();
    QVERIFY(!slot().value());
    slot().destroyValue();
    QCOMPARE(destroyedCount(), 1);
    QVERIFY(g_destroyed.front().on == std::this_thread::get_id());
}

QTEST_GUILESS_MAIN(TestThreadSlot)
#include "tst_threadslot.moc"
