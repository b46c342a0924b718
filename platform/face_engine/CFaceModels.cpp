/*
 * Locates the two model files in a folder and checks each against a SHA-256 given at build time.
 * locate gathers the problems of both files into one error text, and sets the tag that names the
 * network only when both pass. The path methods join the same folder and file names.
 */
#include "face_engine/CFaceModels.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace tqm_face {

const char *const CFaceModels::kLandmarksFile = "shape_predictor_5_face_landmarks.dat";
const char *const CFaceModels::kRecognitionFile = "dlib_face_recognition_resnet_model_v1.dat";

namespace {

// The checksums of tools/face-models.sha256, given by the build.
const char *const kLandmarksSha256 = FACE_LANDMARKS_SHA256;
// Both macros must expand to string literals in lower-case hex, since that is what toHex gives and
// the comparison is exact.
const char *const kRecognitionSha256 = FACE_RECOGNITION_SHA256;

// Empty when path holds the expected file; else what is wrong with it.
std::string check(const QString &path, const char *expected)
{
    QFile file(path);
    if (!file.exists())
        return "missing";
    if (!file.open(QIODevice::ReadOnly))
        return "unreadable: " + file.errorString().toStdString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the file through the hash piece by piece, and returns false if it could not be read to
    // the end.
    if (!hash.addData(&file))
        return "unreadable: " + file.errorString().toStdString();
    if (hash.result().toHex() != QByteArray(expected))
        return "not the expected file (SHA-256 " + hash.result().toHex().toStdString() + ")";
    return std::string();
}

} // namespace

CFaceModels CFaceModels::locate(const std::string &folder)
{
    CFaceModels models;
    // cleanPath drops doubled and trailing separators but does not make the path absolute, so a
    // relative folder still depends on the working directory.
    models.m_folder = QDir::cleanPath(QString::fromStdString(folder)).toStdString();
    const QDir dir(QString::fromStdString(models.m_folder));
    std::string problems;
    // The loop goes on after a failure, so one message names both files, joined by "; ".
    for (const auto &file : {std::make_pair(kLandmarksFile, kLandmarksSha256),
                             std::make_pair(kRecognitionFile, kRecognitionSha256)}) {
        const std::string problem = check(dir.filePath(QLatin1String(file.first)), file.second);
        if (!problem.empty())
            problems += std::string(problems.empty() ? "" : "; ") + file.first + " " + problem;
    }
    if (!problems.empty()) {
#ifdef FACE_FETCH_SCRIPT
        // The script's name is joined at compile time and so must be a string literal.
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

} // namespace tqm_face
