/*
 * Finds which known text a received one was made from and rebuilds it from that text's
 * translation. Each table entry becomes an anchored expression whose captures stand for its %N
 * markers; the first entry that matches wins. The captures then go into the translation by marker
 * number, not by position, so a translation may reorder them. The expressions are built once, on
 * the first call, while the translation is looked up on each call.
 */
#include "CServiceTexts.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>
#include <QVector>

namespace {

// The same texts as the service (CIdentification, CIdentifyRequests) and
// faceterm (CFaceAttempt, CFaceRecogniser) send; tst_translations checks
// every one of their constants against this table.
const char *const kTexts[] = {
    QT_TRANSLATE_NOOP("CServiceTexts", "人脸识别超时:没有终端在规定时间内应答"),
    QT_TRANSLATE_NOOP("CServiceTexts", "未能识别出用户"),
    QT_TRANSLATE_NOOP("CServiceTexts", "人脸识别终端故障"),
    QT_TRANSLATE_NOOP("CServiceTexts", "连续多次人脸识别未通过,请使用口令登录"),
    QT_TRANSLATE_NOOP("CServiceTexts", "没有正在进行的人脸识别"),
    QT_TRANSLATE_NOOP("CServiceTexts", "人脸识别已被取消"),
    QT_TRANSLATE_NOOP("CServiceTexts", "识别出的用户已不在用户库中"),
    QT_TRANSLATE_NOOP("CServiceTexts", "人脸识别终端的图片过大:%1 字节,上限 %2 字节"),
    QT_TRANSLATE_NOOP("CServiceTexts", "终端识别出的用户%1不在用户库中"),
    QT_TRANSLATE_NOOP("CServiceTexts", "未找到匹配的人脸"),
    QT_TRANSLATE_NOOP("CServiceTexts", "未检测到人脸"),
    QT_TRANSLATE_NOOP("CServiceTexts", "画面太暗,未检测到人脸"),
    QT_TRANSLATE_NOOP("CServiceTexts", "画面中不止一张人脸,请一人单独面对摄像头"),
    QT_TRANSLATE_NOOP("CServiceTexts", "未检测到眨眼,活体检测未通过"),
    QT_TRANSLATE_NOOP("CServiceTexts", "无法打开摄像头%1"),
    QT_TRANSLATE_NOOP("CServiceTexts", "无法打开视频源%1"),
    QT_TRANSLATE_NOOP("CServiceTexts", "摄像头%1不再提供图像"),
    QT_TRANSLATE_NOOP("CServiceTexts", "视频源%1没有图像"),
    QT_TRANSLATE_NOOP("CServiceTexts", "无法读取人脸模板"),
};

// One digit only: "%12" is marker 1 followed by a plain 2.
const QRegularExpression &marker()
{
    static const QRegularExpression m(QStringLiteral("%([1-9])"));
    return m;
}

struct SPattern
{
    // Points into kTexts, which lives as long as the program, and is the key for the translation.
    const char *source;
    QRegularExpression match; // the text with each %N as a capture
    QVector<int> markers;     // N of each capture, in order
};

QVector<SPattern> makePatterns()
{
    QVector<SPattern> patterns;
    for (const char *source : kTexts) {
        const QString text = QString::fromUtf8(source);
        QString expression = QStringLiteral("\\A");
        QVector<int> markers;
        int from = 0;
        // The fixed parts are escaped and each marker becomes a lazy capture. The picture size
        // text gives two captures and markers {1, 2}; a text without markers gives an expression
        // that matches only itself.
        for (QRegularExpressionMatchIterator it = marker().globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            markers.append(m.captured(1).toInt());
            expression += QRegularExpression::escape(text.mid(from, m.capturedStart() - from))
                + QStringLiteral("(.*?)");
            from = m.capturedEnd();
        }
        // The anchors \A and \z demand the whole text, so that a longer text which merely contains
        // a known one does not match.
        expression += QRegularExpression::escape(text.mid(from)) + QStringLiteral("\\z");
        patterns.append({source, QRegularExpression(expression), markers});
    }
    return patterns;
}

} // namespace

QString CServiceTexts::shown(const QString &text)
{
    static const QVector<SPattern> patterns = makePatterns();
    for (const SPattern &pattern : patterns) {
        const QRegularExpressionMatch m = pattern.match.match(text);
        if (!m.hasMatch())
            continue;
        // One pass over the translation, so that what a text filled in is
        // never read as a marker itself.
        QHash<int, QString> filled;
        // Capture 0 is the whole match, hence i + 1. With sizes 5000 and 4000 filled in, the table
        // becomes {1: "5000", 2: "4000"}.
        for (int i = 0; i < pattern.markers.size(); ++i)
            filled.insert(pattern.markers.at(i), m.captured(i + 1));
        const QString translated = QCoreApplication::translate("CServiceTexts", pattern.source);
        QString shown;
        int from = 0;
        for (QRegularExpressionMatchIterator it = marker().globalMatch(translated); it.hasNext();) {
            const QRegularExpressionMatch n = it.next();
            // A number that the source text lacks yields an empty string here.
            shown += translated.mid(from, n.capturedStart() - from) + filled.value(n.captured(1).toInt());
            from = n.capturedEnd();
        }
        return shown + translated.mid(from);
    }
    return text;
}
