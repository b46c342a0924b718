// faceclip: a short recording made from a photo, for faceterm's --images or
// --video: dark frames, then the face with small movements.
//
//   faceclip --photo FILE --out DIR|FILE.mkv [--dark N] [--frames N]
#include "CFaceClip.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <opencv2/imgcodecs.hpp>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Makes a short clip from a photo: dark frames, then the face with "
                                               "small movements. A folder gets a PNG sequence, a .mkv or .avi file "
                                               "an FFV1 video; the pattern or file is printed."));
    p.addHelpOption();
    p.addOptions({{QStringLiteral("photo"), QStringLiteral("The photo of the face."), QStringLiteral("FILE")},
                  {QStringLiteral("out"), QStringLiteral("A folder, or a .mkv or .avi file."), QStringLiteral("PATH")},
                  {QStringLiteral("dark"), QStringLiteral("Dark frames first (default 5)."), QStringLiteral("N"),
                   QStringLiteral("5")},
                  {QStringLiteral("frames"), QStringLiteral("Frames of the face (default 40)."), QStringLiteral("N"),
                   QStringLiteral("40")}});
    p.process(app);
    bool darkOk = false;
    bool framesOk = false;
    const int dark = p.value(QStringLiteral("dark")).toInt(&darkOk);
    const int frames = p.value(QStringLiteral("frames")).toInt(&framesOk);
    if (!p.isSet(QStringLiteral("photo")) || !p.isSet(QStringLiteral("out")) || !darkOk || !framesOk || dark < 0
        || frames < 1) {
        err << "faceclip: give --photo FILE and --out PATH; --dark and --frames take numbers\n";
        return 2;
    }
    const cv::Mat photo = cv::imread(p.value(QStringLiteral("photo")).toStdString(), cv::IMREAD_COLOR);
    if (photo.empty()) {
        err << "faceclip: cannot read the photo " << p.value(QStringLiteral("photo")) << '\n';
        return 1;
    }
    CFaceClip clip;
    clip.addDark(dark);
    clip.addFace(photo, frames);
    const QString path = p.value(QStringLiteral("out"));
    QString error;
    QString written = path;
    const bool video = path.endsWith(QLatin1String(".mkv")) || path.endsWith(QLatin1String(".avi"));
    if (!(video ? clip.writeVideo(path, error) : clip.writeImages(path, written, error))) {
        err << "faceclip: " << error << '\n';
        return 1;
    }
    out << written << '\n';
    return 0;
}
