/*
 * Reads the two dlib model files of one folder into memory and accepts them only when their
 * SHA-256 sums match the ones compiled in. locate() runs readChecked() on both files and returns
 * an object that holds either the bytes of both and a tag, or an error text and no bytes. The
 * bytes sit in shared strings; releaseBytes() lets go of them, while the folder and the tag stay.
 */
#include "face_engine/CFaceModels.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace tqm_face {

const char *const CFaceModels::kLandmarksFile = "shape_predictor_5_face_landmarks.dat";
const char *const CFaceModels::kRecognitionFile = "dlib_face_recognition_resnet_model_v1.dat";
// The checksums of tools/face-models.sha256, given by the build.

namespace {

const char *const kLandmarksSha256 = FACE_LANDMARKS_SHA256;
const char *const kRecognitionSha256 = FACE_RECOGNITION_SHA256;

// The byte accessors return a reference, so the empty string they fall back on has to outlive the
// call.
const std::string &none()
{
    static const std::string empty;
    return empty;
}

} // namespace

std::shared_ptr<const std::string> CFaceModels::readChecked(const std::string &path, const std::string &expectedSha256,
                                                            std::string &problem)
{
    QFile file(QString::fromStdString(path));
    if (!file.exists()) {
        problem = "missing";
        return nullptr;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        problem = "unreadable: " + file.errorString().toStdString();
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own and returns whatever it got, so a read error
    // shows only here.
    if (file.error() != QFileDevice::NoError) {
        problem = "unreadable: " + file.errorString().toStdString();
        return nullptr;
    }
    // The sum is taken over the same bytes that are returned, so a file replaced on disk
    // afterwards does not change what the caller gets. toHex() writes lower case and the
    // comparison is exact: the expected sum must be lower case too.
    const QByteArray sum = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    if (sum != QByteArray::fromStdString(expectedSha256)) {
        problem = "not the expected file (SHA-256 " + sum.toStdString() + ")";
        return nullptr;
    }
    return std::make_shared<const std::string>(bytes.constData(), size_t(bytes.size()));
}

CFaceModels CFaceModels::locate(const std::string &folder)
{
    CFaceModels models;
    models.m_folder = QDir::cleanPath(QString::fromStdString(folder)).toStdString();
    const QDir dir(QString::fromStdString(models.m_folder));
    std::string problems;
    // Adds to problems instead of stopping at the first bad file, so that one message can name
    // both, joined by "; ".
    const auto read = [&](const char *name, const char *sum) {
        std::string problem;
        auto bytes = readChecked(dir.filePath(QLatin1String(name)).toStdString(), sum, problem);
        if (!bytes)
            problems += std::string(problems.empty() ? "" : "; ") + name + " " + problem;
        return bytes;
    };
    models.m_landmarks = read(kLandmarksFile, kLandmarksSha256);
    models.m_recognition = read(kRecognitionFile, kRecognitionSha256);
    if (!problems.empty()) {
        models.m_landmarks.reset();
        models.m_recognition.reset();
#ifdef FACE_FETCH_SCRIPT
        // FACE_FETCH_SCRIPT must be a string literal, as it is joined to the literals on either
        // side of it.
        models.m_error = "face models in " + models.m_folder + ": " + problems
            + ". Fetch them with: " FACE_FETCH_SCRIPT " " + models.m_folder;
#else
        models.m_error = "face models in " + models.m_folder + ": " + problems
            + ". Fetch them with: fetch-face-models.sh " + models.m_folder
            + " (in tools/ of the source, bin/ of an installed tree)";
#endif
        return models;
    }
    // The network's name and its checksum's start: a retrained file of the
    // same name gets a tag of its own.
    models.m_tag = std::string("dlib-resnet-v1-") + std::string(kRecognitionSha256).substr(0, 12);
    return models;
}

std::string CFaceModels::landmarksPath() const
{
    return QDir(QString::fromStdString(m_folder)).filePath(QLatin1String(kLandmarksFile)).toStdString();
}

std::string CFaceModels::recognitionPath() const
{
    return QDir(QString::fromStdString(m_folder)).filePath(QLatin1String(kRecognitionFile)).toStdString();
}

// Drops this object's share of the bytes; the memory goes with the last holder. Afterwards both
// byte accessors return the empty string, and references they returned earlier may dangle.
void CFaceModels::releaseBytes()
{
    m_landmarks.reset();
    m_recognition.reset();
}

const std::string &CFaceModels::landmarksBytes() const
{
    return m_landmarks ? *m_landmarks : none();
}

const std::string &CFaceModels::recognitionBytes() const
{
    return m_recognition ? *m_recognition : none();
}

} // namespace tqm_face
