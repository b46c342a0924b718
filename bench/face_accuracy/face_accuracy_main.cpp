// Face accuracy: the engine's verification and identification errors on the
// labelled photos of dlib's examples, over many random splits into enrolment
// photos and probes, beside OpenCV's LBPH recogniser on the same splits; the
// same for degraded probes; and the engine's time per face beside dlib's own
// example pipeline on the same photos.
//
//   bench_face_accuracy [--out FILE] [--splits N] [--repeats N] [--examples DIR]

#include "CBareDlibPipeline.h"
#include "CBenchOptions.h"
#include "CErrorRates.h"
#include "CFaceSamples.h"
#include "CFigureFile.h"
#include "CLbphBaseline.h"
#include "CProbeDegrader.h"
#include "CSampleStats.h"

#include "face_engine/CFaceEngine.h"
#include "face_engine/CFaceMatcher.h"

#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

using namespace tqm_face;

namespace {

// Photos are taken from a shuffled order per person: positions 0 to 3 are enrolled, position 4
// onwards are probes. A person with four photos or fewer is enrolled but gives no probe.
const int kEnrolPhotos = 4;
// The heading of the table in main spells these three values out, so a change here needs the same
// change there.
const double kThresholds[] = {0.4, 0.5, 0.6};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// One photo as a probe: the engine's descriptor of its surest face (invalid
// without a face) and the LBPH crop of the same box.
struct SProbe
{
    CFaceDescriptor descriptor;
    cv::Mat crop;
};

// One row of the table: the johns photos as they are, or degraded one way.
struct SProbeSet
{
    QString name;
    // Both indices must mean the same photo as in the clean set, because score() uses one order to
    // pick templates from the clean set and probes from this one.
    std::vector<std::vector<SProbe>> people; // [person][photo]
    int noFace = 0;
};

// Sums over all splits, because main passes the same row to score() again for each split. A photo
// therefore counts once for each split that makes it a probe. Probes that are not in noFace,
// correct, wrong or ambiguous had a face but got another verdict from the matcher.
struct SRow
{
    QString name;
    CErrorRates engine;
    CErrorRates lbph;
    int probes = 0;
    int noFace = 0;
    int correct = 0;      // the matcher accepted the right user
    int wrong = 0;        // the matcher accepted another user
    int ambiguous = 0;
    int impostors = 0;
    int impostorsAccepted = 0;
    int lbphCorrect = 0;  // rank 1 right
};

// Takes the first face of the engine's list and cuts the LBPH crop from that same box, so both
// recognisers judge the same region. Without a face, descriptor and crop stay as constructed and
// *faceWidth keeps the value the caller gave it.
SProbe describe(CFaceEngine &engine, const cv::Mat &bgr, int *faceWidth = nullptr)
{
    SProbe probe;
    // The row length in bytes goes along with the size, since the rows of a cv::Mat may be padded
    // or belong to a larger picture.
    const CFaceImage image = CFaceImage::fromPixels(bgr.data, bgr.cols, bgr.rows, int(bgr.step[0]),
                                                    CFaceImage::Channels::Bgr);
    const std::vector<SFace> faces = engine.describe(image);
    if (faces.empty())
        return probe;
    const SFaceBox &box = faces.front().box;
    probe.descriptor = faces.front().descriptor;
    probe.crop = CLbphBaseline::crop(bgr, cv::Rect(box.x, box.y, box.width, box.height));
    if (faceWidth)
        *faceWidth = box.width;
    return probe;
}

QString percent(double share)
{
    return QString::number(100.0 * share, 'f', 2) + QLatin1Char('%');
}

// Distances that are not finite are dropped first, as they would spoil the upper quantiles; n is
// thus the count of finite values and may be below the number given. With nothing finite left the
// result is a dash.
QString quantiles(const std::vector<double> &values)
{
    std::vector<double> finite;
    for (double v : values)
        if (std::isfinite(v))
            finite.push_back(v);
    const CSampleStats s(finite);
    if (s.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("min %1  p5 %2  p50 %3  p95 %4  max %5  (n %6)")
        .arg(s.min(), 0, 'f', 3)
        .arg(s.quantile(0.05), 0, 'f', 3)
        .arg(s.median(), 0, 'f', 3)
        .arg(s.quantile(0.95), 0, 'f', 3)
        .arg(s.max(), 0, 'f', 3)
        .arg(s.count());
}

// Sorts distances into 24 bins of 0.05. A distance of 0.47 gives 0.47 / 0.05 = 9.4, so bin 9,
// printed as 0.45-0.50. The last bin starts at 1.15 and takes everything above too: 1.32 would be
// bin 26 and is held at 23.
void histogram(const CErrorRates &rates)
{
    const double step = 0.05;
    const int bins = 24;
    std::vector<int> genuine(bins), impostor(bins);
    for (double d : rates.genuine())
        if (std::isfinite(d))
            ++genuine[size_t(std::min(bins - 1, int(d / step)))];
    for (double d : rates.impostor())
        ++impostor[size_t(std::min(bins - 1, int(d / step)))];
    out() << "  distance   genuine  impostor\n";
    for (int i = 0; i < bins; ++i) {
        // Bins empty on both sides are not printed, so a jump in the distance column means that
        // nothing fell between.
        if (!genuine[size_t(i)] && !impostor[size_t(i)])
            continue;
        // The last bin has no upper end, so blanks of the same width stand in its place and keep
        // the columns aligned.
        out() << QStringLiteral("  %1-%2 %3 %4\n")
                     .arg(i * step, 4, 'f', 2)
                     .arg(i == bins - 1 ? QStringLiteral("    ") : QString::number((i + 1) * step, 'f', 2))
                     .arg(genuine[size_t(i)], 9)
                     .arg(impostor[size_t(i)], 9);
    }
}

// Runs one split of one probe set: every probe against the templates of each
// person, and the impostor faces against everyone.
void score(const SProbeSet &set, const SProbeSet &clean, const std::vector<std::vector<int>> &order,
           const std::vector<SProbe> &impostors, double threshold, double margin, SRow &row)
{
    const int people = int(clean.people.size());
    CFaceMatcher matcher(threshold, margin);
    // Holds pointers into clean, which must stay unchanged during the call. The braces make one
    // empty list per person, as a number does not convert to a list by itself.
    std::vector<std::vector<const CFaceDescriptor *>> templates{size_t(people)};
    std::vector<cv::Mat> crops;
    std::vector<int> labels;
    for (int p = 0; p < people; ++p) {
        for (int k = 0; k < kEnrolPhotos; ++k) {
            // Templates come from the clean set even when the probes are degraded. A photo without
            // a face is left out for the matcher, the distances and LBPH alike, so both sides
            // learn from the same photos and a person may have fewer than four templates.
            const SProbe &t = clean.people[size_t(p)][size_t(order[size_t(p)][size_t(k)])];
            if (!t.descriptor.isValid())
                continue;
            matcher.add(p, t.descriptor);
            templates[size_t(p)].push_back(&t.descriptor);
            crops.push_back(t.crop);
            labels.push_back(p);
        }
    }
    CLbphBaseline lbph;
    lbph.train(crops, labels);

    // The distance to a person is that of the closest template: 0.52, 0.38, 0.61 and 0.45 give
    // 0.38. A person without templates stays at kNoFace.
    auto nearest = [&](const CFaceDescriptor &probe, int person) {
        double best = CErrorRates::kNoFace;
        for (const CFaceDescriptor *t : templates[size_t(person)])
            best = std::min(best, probe.distance(*t));
        return best;
    };
    for (int p = 0; p < people; ++p) {
        // Starts behind the enrolled positions, so a probe is never a photo, or the degraded form
        // of a photo, that was enrolled in this split.
        for (size_t k = kEnrolPhotos; k < order[size_t(p)].size(); ++k) {
            const SProbe &probe = set.people[size_t(p)][size_t(order[size_t(p)][k])];
            ++row.probes;
            // A probe without a face still counts in probes and as a genuine attempt on both
            // sides, so a missed detection is not left out of the error figures. LBPH gets it as
            // well because its crop depends on the engine's box.
            if (!probe.descriptor.isValid()) {
                ++row.noFace;
                row.engine.addGenuine(CErrorRates::kNoFace);
                row.lbph.addGenuine(CErrorRates::kNoFace);
                continue;
            }
            // Each probe gives one genuine distance and one impostor distance for each other
            // person: with five people, one and four.
            for (int other = 0; other < people; ++other) {
                const double d = nearest(probe.descriptor, other);
                if (other == p)
                    row.engine.addGenuine(d);
                else
                    row.engine.addImpostor(d);
            }
            // The matcher's verdict is counted apart from the distances above, because it also
            // applies the margin, which the error rates by threshold know nothing of.
            const SFaceMatch match = matcher.match(probe.descriptor);
            if (match.verdict == SFaceMatch::Verdict::Accepted)
                ++(match.userId == p ? row.correct : row.wrong);
            else if (match.verdict == SFaceMatch::Verdict::Ambiguous)
                ++row.ambiguous;
            const std::map<int, double> lbphDistances = lbph.distances(probe.crop);
            // The smallest distance wins, with no threshold. On a tie the lower person number
            // stays, since the map runs in key order and the comparison is strict. With no
            // distances at all the -1 remains, which equals no person and so counts as not right.
            int lbphBest = -1;
            for (const auto &entry : lbphDistances) {
                if (entry.first == p)
                    row.lbph.addGenuine(entry.second);
                else
                    row.lbph.addImpostor(entry.second);
                if (lbphBest < 0 || entry.second < lbphDistances.at(lbphBest))
                    lbphBest = entry.first;
            }
            row.lbphCorrect += lbphBest == p;
        }
    }
    // The impostor faces are the same undegraded ones for each probe set, and they are scored
    // again in each split: 10 faces over 200 splits make 2000 in row.impostors.
    for (const SProbe &impostor : impostors) {
        ++row.impostors;
        for (int p = 0; p < people; ++p)
            row.engine.addImpostor(nearest(impostor.descriptor, p));
        row.impostorsAccepted += matcher.match(impostor.descriptor).verdict == SFaceMatch::Verdict::Accepted;
        for (const auto &entry : lbph.distances(impostor.crop))
            row.lbph.addImpostor(entry.second);
    }
}

// Sums over all photos of one round, in milliseconds; main divides them by faces to get the time
// per face.
struct STiming
{
    double detectMs = 0;
    double alignMs = 0;
    double encodeMs = 0;
    double engineMs = 0; // decode and all stages, as a caller sees it
    double bareMs = 0;
    int faces = 0;
};

// Each photo of the list once per round, through the engine stage by stage
// and through dlib's bare example pipeline; the round with the smallest
// total counts, as the least disturbed by the other work of the machine.
STiming timeStages(CFaceEngine &engine, CBareDlibPipeline &bare, const QStringList &photos, int repeats)
{
    STiming best;
    for (int round = 0; round < repeats; ++round) {
        STiming t;
        QElapsedTimer clock;
        for (const QString &photo : photos) {
            const std::string path = photo.toStdString();
            clock.start();
            const CFaceImage image = CFaceImage::fromFile(path);
            // Taken after decoding, so decoding counts in engineMs but in none of the stages. With
            // 5 ms to decode, 20 to detect, 1 to align and 10 to encode, the stages add up to 31
            // and engineMs to about 36.
            qint64 mark = clock.nsecsElapsed();
            const std::vector<SFaceBox> boxes = engine.detector().detect(image);
            t.detectMs += (clock.nsecsElapsed() - mark) / 1e6;
            mark = clock.nsecsElapsed();
            std::vector<SFaceChip> chips;
            for (const SFaceBox &box : boxes)
                chips.push_back(engine.aligner().align(image, box));
            t.alignMs += (clock.nsecsElapsed() - mark) / 1e6;
            mark = clock.nsecsElapsed();
            // All chips of a photo go to the encoder in one call, so the encoding time per face is
            // an average over photos with one face and photos with several.
            const std::vector<CFaceDescriptor> descriptors = engine.encoder().encode(chips);
            t.encodeMs += (clock.nsecsElapsed() - mark) / 1e6;
            t.engineMs += clock.nsecsElapsed() / 1e6;
            t.faces += int(descriptors.size());

            clock.start();
            // Gets the path and not the decoded image, so both totals start from the file.
            bare.describe(path);
            t.bareMs += clock.nsecsElapsed() / 1e6;
        }
        // A round is kept or dropped as a whole, so that the ratio compares times taken under the
        // same conditions. Rounds of 100 + 90 and 95 + 92 ms compare as 190 and 187, and the
        // second is kept although its bare time is longer.
        if (round == 0 || t.engineMs + t.bareMs < best.engineMs + best.bareMs)
            best = t;
    }
    return best;
}

// The argument wins over the environment variable, and that over the folder beside the program's
// own. An --examples with nothing after it is passed over as if it were not there.
QString examplesFolder(const QStringList &args)
{
    const int at = args.indexOf(QStringLiteral("--examples"));
    if (at >= 0 && at + 1 < args.size())
        return args.at(at + 1);
    const QString fromEnv = qEnvironmentVariable("BI_FACE_EXAMPLES");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../test-data/dlib-examples"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("face_accuracy.json"),
                                {QStringLiteral("--splits"), QStringLiteral("--repeats")});
    // At least one split and one round: without a split the shares below would divide by zero
    // probes, and without a round there would be no times to report.
    const int splits = std::max(1, options.number(QStringLiteral("--splits"), 200));
    const int repeats = std::max(1, options.number(QStringLiteral("--repeats"), 3));
    QTextStream err(stderr);

    CFaceSamples samples;
    QString error;
    if (!samples.load(examplesFolder(app.arguments()), error)) {
        err << "bench_face_accuracy: " << error << '\n';
        return 1;
    }
    const CFaceSettings settings = CFaceSettings::load();
    std::string engineError;
    const std::unique_ptr<CFaceEngine> engine = CFaceEngine::create(settings, engineError);
    if (!engine) {
        err << "bench_face_accuracy: " << QString::fromStdString(engineError) << '\n';
        return 1;
    }

    // Every photo is described once per variant; the splits only choose.
    std::vector<SProbeSet> sets(1);
    sets[0].name = QStringLiteral("clean");
    std::vector<std::vector<cv::Mat>> pictures;
    std::vector<std::vector<int>> widths;
    // The photos, pictures and widths grow in step, so [p][k] means the same photo in all three;
    // the degrading loop below relies on it.
    for (const CFaceSamples::SPerson &person : samples.people()) {
        sets[0].people.emplace_back();
        pictures.emplace_back();
        widths.emplace_back();
        for (const QString &photo : person.photos) {
            const cv::Mat bgr = cv::imread(photo.toStdString(), cv::IMREAD_COLOR);
            int width = 0;
            sets[0].people.back().push_back(describe(*engine, bgr, &width));
            pictures.back().push_back(bgr);
            widths.back().push_back(width);
        }
    }
    // Goes up with each degraded picture, so each one has its own seed and gets the same seed
    // again in the next run over the same photos.
    unsigned seed = 1;
    for (CProbeDegrader::Kind kind : CProbeDegrader::kinds()) {
        SProbeSet set;
        set.name = CProbeDegrader::name(kind);
        for (size_t p = 0; p < pictures.size(); ++p) {
            set.people.emplace_back();
            for (size_t k = 0; k < pictures[p].size(); ++k)
                set.people.back().push_back(describe(
                    *engine, CProbeDegrader::apply(kind, pictures[p][k], std::max(1, widths[p][k]), seed++)));
        }
        sets.push_back(std::move(set));
    }
    std::vector<SProbe> impostors;
    for (const QString &photo : samples.impostorPhotos()) {
        const cv::Mat bgr = cv::imread(photo.toStdString(), cv::IMREAD_COLOR);
        const CFaceImage image = CFaceImage::fromPixels(bgr.data, bgr.cols, bgr.rows, int(bgr.step[0]),
                                                        CFaceImage::Channels::Bgr);
        // Here all faces of a photo count, not only the first, so the number of impostors can
        // exceed the number of photos; a photo without a face adds none.
        for (const SFace &face : engine->describe(image))
            impostors.push_back(
                {face.descriptor,
                 CLbphBaseline::crop(bgr, cv::Rect(face.box.x, face.box.y, face.box.width, face.box.height))});
    }

    std::vector<SRow> rows(sets.size());
    // The fixed seed repeats the same splits from run to run with the same standard library, so
    // figures of two runs can be compared.
    std::mt19937 random(4711);
    for (int split = 0; split < splits; ++split) {
        std::vector<std::vector<int>> order;
        // The order is drawn once per split and then used for all probe sets, so the rows of the
        // table differ by the probes alone and not by the luck of the draw.
        for (const auto &person : sets[0].people) {
            std::vector<int> photos(person.size());
            for (size_t i = 0; i < photos.size(); ++i)
                photos[i] = int(i);
            std::shuffle(photos.begin(), photos.end(), random);
            order.push_back(photos);
        }
        for (size_t s = 0; s < sets.size(); ++s) {
            rows[s].name = sets[s].name;
            score(sets[s], sets[0], order, impostors, settings.threshold, settings.margin, rows[s]);
        }
    }

    out() << "Face accuracy: " << samples.people().size() << " people (dlib's johns), " << kEnrolPhotos
          << " enrolment photos each, the others probes; " << impostors.size() << " impostor faces from "
          << samples.impostorPhotos().size() << " photos of faces/; " << splits << " random splits.\n"
          << "Matcher: threshold " << settings.threshold << ", margin " << settings.margin << ", model "
          << QString::fromStdString(engine->modelTag()) << ".\n\n";
    out() << "Distances, clean probes (genuine: probe to its own person's nearest template; impostor: to "
             "another's):\n  genuine   "
          << quantiles(rows[0].engine.genuine()) << "\n  impostor  " << quantiles(rows[0].engine.impostor())
          << '\n';
    histogram(rows[0].engine);
    out() << "LBPH distances, clean probes:\n  genuine   " << quantiles(rows[0].lbph.genuine())
          << "\n  impostor  " << quantiles(rows[0].lbph.impostor()) << "\n\n";

    out() << "probes\tno face\tEER (at)\tFAR/FRR 0.4\tFAR/FRR 0.5\tFAR/FRR 0.6\tidentified\twrong user\t"
             "ambiguous\timpostors accepted\tLBPH EER (at)\tLBPH rank-1\n";
    CFigureFile figures;
    for (const SRow &row : rows) {
        double at = 0, lbphAt = 0;
        const double eer = row.engine.equalErrorRate(&at);
        const double lbphEer = row.lbph.equalErrorRate(&lbphAt);
        out() << row.name << '\t' << percent(double(row.noFace) / row.probes) << '\t' << percent(eer) << " ("
              << QString::number(at, 'f', 3) << ")";
        for (double t : kThresholds)
            out() << '\t' << percent(row.engine.falseAcceptRate(t)) << " / " << percent(row.engine.falseRejectRate(t));
        out() << '\t' << percent(double(row.correct) / row.probes) << '\t' << row.wrong << '\t' << row.ambiguous
              << '\t' << row.impostorsAccepted << " of " << row.impostors << '\t' << percent(lbphEer) << " ("
              << QString::number(lbphAt, 'f', 1) << ")\t" << percent(double(row.lbphCorrect) / row.probes) << '\n';

        SBenchFigure figure;
        figure.name = QStringLiteral("face EER, %1 probes").arg(row.name);
        // Rates are shares from 0 to 1 and figures are in percent: an equal error rate of 0.004 is
        // stored as 0.4. Only the clean probes carry a limit other than 0, here and for the
        // rejections below.
        figure.value = 100.0 * eer;
        figure.baseline = 100.0 * lbphEer;
        figure.unit = QStringLiteral("%");
        figure.limit = row.name == QLatin1String("clean") ? 1.0 : 0.0;
        figure.note = QStringLiteral("engine vs OpenCV LBPH on the same %1 splits").arg(splits);
        figures.add(figure);
        SBenchFigure frr;
        frr.name = QStringLiteral("face FRR at %1, %2 probes").arg(settings.threshold).arg(row.name);
        // Taken at the threshold from the settings, which need not be one of the three in the
        // table, and stored without a baseline.
        frr.value = 100.0 * row.engine.falseRejectRate(settings.threshold);
        frr.unit = QStringLiteral("%");
        frr.limit = row.name == QLatin1String("clean") ? 5.0 : 0.0;
        frr.note = QStringLiteral("FAR %1, impostors accepted by the matcher %2 of %3, wrong users %4")
                       .arg(percent(row.engine.falseAcceptRate(settings.threshold)))
                       .arg(row.impostorsAccepted)
                       .arg(row.impostors)
                       .arg(row.wrong);
        figures.add(frr);
    }

    CBareDlibPipeline bare(settings.modelsDir);
    QStringList photos;
    for (const CFaceSamples::SPerson &person : samples.people())
        photos << person.photos;
    photos << samples.impostorPhotos();
    const STiming t = timeStages(*engine, bare, photos, repeats);
    // At least 1, so that a run without a face does not divide by zero. The bare pipeline's time
    // is divided by this same count, the engine's, which leaves the ratio of the two totals
    // unchanged.
    const double faces = std::max(1, t.faces);
    out() << "\nTime per face over " << photos.size() << " photos, " << t.faces << " faces (best of " << repeats
          << " rounds):\n"
          << "  detect " << QString::number(t.detectMs / faces, 'f', 2) << " ms, align "
          << QString::number(t.alignMs / faces, 'f', 2) << " ms, encode " << QString::number(t.encodeMs / faces, 'f', 2)
          << " ms; engine with decoding " << QString::number(t.engineMs / faces, 'f', 2) << " ms\n"
          << "  dlib's bare example pipeline " << QString::number(t.bareMs / faces, 'f', 2) << " ms; ratio "
          << QString::number(t.engineMs / t.bareMs, 'f', 3) << '\n';
    SBenchFigure time;
    time.name = QStringLiteral("face engine time per face");
    time.value = t.engineMs / faces;
    time.baseline = t.bareMs / faces;
    time.unit = QStringLiteral("ms");
    time.goal = 1.1;
    time.note = QStringLiteral("detect %1, align %2, encode %3 ms; baseline: dlib's dnn_face_recognition_ex steps")
                    .arg(t.detectMs / faces, 0, 'f', 2)
                    .arg(t.alignMs / faces, 0, 'f', 2)
                    .arg(t.encodeMs / faces, 0, 'f', 2);
    figures.add(time);
    // The tables are written out before the figures are saved, so a failed save costs the file and
    // the exit code but not the printed results.
    out().flush();
    if (!figures.save(options.outPath())) {
        err << "bench_face_accuracy: cannot write " << options.outPath() << '\n';
        return 1;
    }
    return 0;
}
