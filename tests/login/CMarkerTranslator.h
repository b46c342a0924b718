#ifndef CMARKERTRANSLATOR_H
#define CMARKERTRANSLATOR_H

#include <QByteArray>
#include <QString>
#include <QTranslator>
#include <QVector>

// A translator that answers for one translation context only, by prefixing
// the source text with a marker. Which texts change shows which context the
// caller translated in; the requests record how it asked.
class CMarkerTranslator : public QTranslator
{
public:
    struct Request
    {
        QByteArray context;
        QByteArray sourceText;
        bool hasDisambiguation;
        int n;
    };

    explicit CMarkerTranslator(const QByteArray &context);

    QString translate(const char *context, const char *sourceText,
                      const char *disambiguation = nullptr, int n = -1) const override;
    // Not empty, so that the application keeps asking it.
    bool isEmpty() const override;

    static QString marked(const QString &sourceText);

    mutable QVector<Request> requests;

private:
    QByteArray ownContext;
};

#endif
