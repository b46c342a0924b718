// The matcher on made-up descriptors: the verdicts, the users who may not log
// in where it is used, and a matrix that changes row by row.
#include "face_engine/CFaceMatcher.h"

#include <QtTest>

#include <cmath>
#include <random>
#include <vector>

using tqm_face::CFaceDescriptor;
using tqm_face::CFaceMatcher;
using tqm_face::SFaceMatch;

Q_DECLARE_METATYPE(SFaceMatch::Verdict)

namespace {

const double kThreshold = 0.6;
const double kMargin = 0.05;

// A descriptor at distance along the first axis from the origin's point,
// with a tag on another axis so that users' points differ.
CFaceDescriptor at(double distance, int axis = 1, double offset = 0.0)
{
    std::vector<float> v(CFaceDescriptor::kDimensions, 0.0f);
    v[0] = float(distance);
    v[size_t(axis)] = float(offset);
    return CFaceDescriptor(v);
}

} // namespace

class TestFaceMatcher : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void removeKeepsTheOthers();
    void rankingLength();
    void coarsePassAgreesWithExact();
};

// The probe is the origin; each user has one template at a distance.
void TestFaceMatcher::verdict_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<bool>("firstEligible");
    QTest::addColumn<double>("second");
    QTest::addColumn<bool>("secondEligible");
    QTest::addColumn<SFaceMatch::Verdict>("verdict");
    QTest::addColumn<long long>("user");
    QTest::newRow("clear") << 0.30 << true << 0.50 << true << SFaceMatch::Verdict::Accepted << 1LL;
    QTest::newRow("nobody near") << 0.65 << true << 0.80 << true << SFaceMatch::Verdict::NoMatch << 0LL;
    QTest::newRow("two within the margin") << 0.40 << true << 0.43 << true << SFaceMatch::Verdict::Ambiguous << 0LL;
    // The case: the nearest may not log in here; the other is near
    // enough to be ambiguous, so nobody.
    QTest::newRow("within the margin of one not allowed here")
        << 0.43 << true << 0.40 << false << SFaceMatch::Verdict::Ambiguous << 0LL;
    QTest::newRow("nearest not allowed here, other clear")
        << 0.50 << true << 0.30 << false << SFaceMatch::Verdict::NoMatch << 0LL;
    QTest::newRow("other not allowed here and far") << 0.30 << true << 0.50 << false
                                                    << SFaceMatch::Verdict::Accepted << 1LL;
}

void TestFaceMatcher::verdict()
{
    QFETCH(double, first);
    QFETCH(bool, firstEligible);
    QFETCH(double, second);
    QFETCH(bool, secondEligible);
    QFETCH(SFaceMatch::Verdict, verdict);
    QFETCH(long long, user);
    CFaceMatcher matcher(kThreshold, kMargin);
    // Each user's farther template must not count against its nearest one.
    matcher.add(1, at(first), firstEligible);
    matcher.add(1, at(first + 0.3, 2, 0.1), firstEligible);
    matcher.add(2, at(second, 3, 0.0), secondEligible);
    matcher.add(2, at(second + 0.2, 4, 0.1), secondEligible);
    const SFaceMatch match = matcher.match(at(0.0, 5, 0.0), 2);
    QCOMPARE(match.verdict, verdict);
    QCOMPARE(match.userId, user);
    QCOMPARE(int(match.ranking.size()), 2);
    QVERIFY(std::abs(match.ranking.front().distance - std::min(first, second)) < 1e-5);
}

void TestFaceMatcher::removeKeepsTheOthers()
{
    CFaceMatcher matcher(kThreshold, kMargin);
    for (long long user = 1; user <= 5; ++user) {
        for (int k = 0; k < 3; ++k)
            matcher.add(user, at(0.1 * double(user), 10 + k, 0.01 * k));
    }
    QCOMPARE(matcher.templateCount(), size_t(15));
    matcher.remove(1);
    matcher.remove(3);
    matcher.remove(42);
    QCOMPARE(matcher.templateCount(), size_t(9));
    QCOMPARE(matcher.userCount(), size_t(3));
    SFaceMatch match = matcher.match(at(0.2, 10, 0.0));
    QCOMPARE(match.verdict, SFaceMatch::Verdict::Accepted);
    QCOMPARE(match.userId, 2LL);
    QCOMPARE(int(match.ranking.size()), 3);
    QCOMPARE(match.ranking[1].userId, 4LL);
    QCOMPARE(match.ranking[2].userId, 5LL);
    // A user added again after a removal, with a new template.
    matcher.add(3, at(0.5, 20, 0.4));
    match = matcher.match(at(0.5, 20, 0.4));
    QCOMPARE(match.verdict, SFaceMatch::Verdict::Accepted);
    QCOMPARE(match.userId, 3LL);
    QVERIFY(match.ranking.front().distance < 1e-6);
}

void TestFaceMatcher::rankingLength()
{
    CFaceMatcher matcher(kThreshold, kMargin);
    for (long long user = 1; user <= 50; ++user)
        matcher.add(user, at(0.01 * double(user)));
    QCOMPARE(int(matcher.match(at(0.0), 2).ranking.size()), 2);
    QCOMPARE(int(matcher.match(at(0.0)).ranking.size()), 50);
    QCOMPARE(int(CFaceMatcher(kThreshold, kMargin).match(at(0.0)).ranking.size()), 0);
}

// The verdict's two nearest users come from the coarse pass and an exact
// measure of the few it leaves; every template measured exactly must give
// the same two, at the same distances: for probes near a template, between
// two, far from all, and with values beyond the coarse copy's range.
void TestFaceMatcher::coarsePassAgreesWithExact()
{
    std::mt19937 random(11);
    std::normal_distribution<float> component(0.0f, 0.088f);
    const auto randomPoint = [&] {
        std::vector<float> v(CFaceDescriptor::kDimensions);
        for (float &x : v)
            x = component(random);
        return v;
    };
    CFaceMatcher matcher(kThreshold, kMargin);
    std::vector<std::vector<float>> points;
    for (int i = 0; i < 3000; ++i) {
        points.push_back(randomPoint());
        if (i % 500 == 0)
            points.back()[0] = 0.9f; // beyond the coarse copy's range
        matcher.add(i / 3 + 1, CFaceDescriptor(points.back()));
    }
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int k = 0; k < 300; ++k) {
        std::vector<float> probe = k % 3 == 2 ? randomPoint() : points[size_t(k * 7) % points.size()];
        if (k % 3 == 1) {
            // Half way to another user's template: two users near alike.
            const std::vector<float> &other = points[size_t(k * 13 + 5) % points.size()];
            for (size_t i = 0; i < probe.size(); ++i)
                probe[i] = (probe[i] + other[i]) / 2;
        }
        for (float &x : probe)
            x += noise(random);
        const SFaceMatch coarse = matcher.match(CFaceDescriptor(probe), 2);
        const SFaceMatch exact = matcher.match(CFaceDescriptor(probe));
        QCOMPARE(int(coarse.ranking.size()), 2);
        for (int r = 0; r < 2; ++r) {
            QCOMPARE(coarse.ranking[size_t(r)].userId, exact.ranking[size_t(r)].userId);
            QCOMPARE(coarse.ranking[size_t(r)].distance, exact.ranking[size_t(r)].distance);
        }
        QCOMPARE(coarse.verdict, exact.verdict);
        QCOMPARE(coarse.userId, exact.userId);
    }
}

QTEST_GUILESS_MAIN(TestFaceMatcher)
#include "tst_facematcher.moc"
