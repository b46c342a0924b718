// The translations that a host installs with a QTranslator: the panel's
// login texts in English from BIWidget_en.qm, the texts of the service and
// the face terminal that come with an identification's result in English too
// (and as sent without the translation), bihost's window in Chinese from
// bihost_zh_CN.qm, and every text of each .ts file present in its .qm.

#include "CBIWidget.h"
#include "CIdentification.h"
#include "CIdentifyRequests.h"
#include "CFakePanel.h"
#include "CHostSession.h"
#include "CHostWindow.h"
#include "CPanelProxy.h"
#include "CPermMngDouble.h"
#include "CResultLog.h"
#ifdef BI_FACE_TERMINAL
#  include "CFaceAttempt.h"
#  include "CFaceRecogniser.h"
#endif

#include <boost/make_shared.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>
#include <memory>

// Each _data slot supplies the rows for the slot of the same name without the suffix. Translators
// are installed for the whole application, so the tests hold them in scoped objects: a failed
// check returns early, and the translation must be gone before the next test or row even then.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void panelLoginTextsInEnglish_data();
    void panelLoginTextsInEnglish();
    void panelWithoutServiceInEnglish();
    void serviceTextsInEnglish_data();
    void serviceTextsInEnglish();
    void hostWindowInChinese();
    void everyTextIsTranslated_data();
    void everyTextIsTranslated();
};

namespace {

QString qmFile(const QString &name)
{
    // With BI_TRANSLATIONS_DIR set to /t, BIWidget_en gives /t/BIWidget_en.qm.
    return qEnvironmentVariable("BI_TRANSLATIONS_DIR") + QLatin1Char('/') + name + QStringLiteral(".qm");
}

// Installs the translation for as long as it lives.
class CInstalledTranslation
{
public:
    explicit CInstalledTranslation(const QString &name)
        : m_loaded(m_translator.load(qmFile(name)))
    {
        // A translation that did not load is not installed; the tests ask loaded() to tell a
        // missing file from a wrong text.
        if (m_loaded)
            QCoreApplication::installTranslator(&m_translator);
    }
    // Removing a translator that was never installed does nothing but return false, so a failed
    // load needs no case of its own.
    ~CInstalledTranslation() { QCoreApplication::removeTranslator(&m_translator); }
    bool loaded() const { return m_loaded; }
    const QTranslator &translator() const { return m_translator; }

private:
    // Has to stay declared before m_loaded, whose initialiser already calls load() on it.
    QTranslator m_translator;
    bool m_loaded;
};

// The pair under which a translator looks a text up; the same source may occur in several
// contexts.
struct SMessage
{
    QString context;
    QString source;
};

// The messages of a .ts file, as lupdate wrote them.
QVector<SMessage> messagesOf(const QString &tsFile)
{
    QVector<SMessage> messages;
    QFile file(tsFile);
    // An unreadable file gives an empty list, which everyTextIsTranslated takes as a failure.
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    // atEnd() is also true after a parse error, so a broken file ends the loop with the messages
    // read up to there.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A context's name stands before its messages, so it holds for each source that follows
        // until the next name. A name A followed by two sources gives two messages in context A.
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            messages.append({context, xml.readElementText()});
    }
    return messages;
}

} // namespace

void TestTranslations::panelLoginTextsInEnglish_data()
{
    // code is what the double answers to userLogin, and text is what the panel's sysLogin has to
    // return for it.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // Success is the text 0 and not a sentence, so it must come through the translation unchanged.
    // Code 2 counts as success as well.
    QTest::newRow("success") << 0 << "0";
    QTest::newRow("renewed session") << 2 << "0";
    QTest::newRow("no login permission") << 1 << "The user lacks the required permission";
    QTest::newRow("store not available") << -1 << "Unknown error: the system may not have started properly";
    QTest::newRow("no name") << -1000 << "No user login information";
    QTest::newRow("no such user") << -1006 << "The name entered does not exist";
    QTest::newRow("ambiguous name") << -1007 << "The name entered is not unique";
    QTest::newRow("not on this station") << -1010 << "Login is not allowed at this station";
    QTest::newRow("wrong password") << -1011 << "Wrong password";
    QTest::newRow("expired") << -1012 << "The user account has expired";
    QTest::newRow("locked") << -1013 << "The user is locked";
    QTest::newRow("not in the group") << -1014 << "The user does not belong to the selected group";
    // A code outside the panel's own list must still give a text; this one is shorter than the
    // text for -1, so the two cases can be told apart.
    QTest::newRow("a code the panel does not know") << -4242 << "Unknown error";
}

void TestTranslations::panelLoginTextsInEnglish()
{
    QFETCH(int, code);
    QFETCH(QString, text);

    // Installed before the widget is made, so that texts set while it is being built are looked up
    // in the translation too.
    const CInstalledTranslation english(QStringLiteral("BIWidget_en"));
    QVERIFY2(english.loaded(), qPrintable(qmFile(QStringLiteral("BIWidget_en"))));
    auto service = boost::make_shared<CPermMngDouble>();
    service->loginCode = code;
    // The panel takes its service from getPermMngInstance, which hands out this pointer, so it
    // must be set before the widget is constructed.
    CPermMngDouble::nextInstance = service;
    CBIWidget widget(false, nullptr);
    // Cleared at once so that no later test gets this service by accident;
    // panelWithoutServiceInEnglish relies on finding none. The local pointer keeps the double
    // alive, and the widget must have taken its share during construction for loginCode to count.
    CPermMngDouble::nextInstance.reset();

    QCOMPARE(widget.sysLogin(QStringLiteral("alice"), QStringLiteral("secret"), 0, 30), text);
}

void TestTranslations::serviceTextsInEnglish_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("sent");    // as the service or terminal sends it
    QTest::addColumn<QStringList>("kept"); // what it filled in, kept in the English text

    using tqm_service::CIdentification;
    using tqm_service::CIdentifyRequests;
    // The constants are read as UTF-8, so that characters beyond ASCII reach the panel whole.
    const auto text = [](const char *source) { return QString::fromUtf8(source); };
    QTest::newRow("timed out") << 1 << text(CIdentification::kTimedOut) << QStringList();
    QTest::newRow("no match") << 1 << text(CIdentification::kNoMatch) << QStringList();
    QTest::newRow("terminal fault") << 3 << text(CIdentification::kFault) << QStringList();
    QTest::newRow("use the password") << 3 << text(CIdentification::kUsePassword) << QStringList();
    QTest::newRow("not running") << 3 << text(CIdentification::kNotRunning) << QStringList();
    QTest::newRow("ended elsewhere") << 3 << text(CIdentification::kEndedElsewhere) << QStringList();
    QTest::newRow("user unknown") << 3 << text(CIdentification::kUserUnknown) << QStringList();
    // The two numbers differ by one so that each can be found on its own in the English text: a
    // translation that dropped or repeated one of them would fail.
    QTest::newRow("picture too large")
        << 3 << text(CIdentifyRequests::kPictureTooLarge).arg(2000001).arg(2000000)
        << QStringList{"2000001", "2000000"};
    // A name that looks like a marker stays what it is.
    QTest::newRow("terminal's user not in the store")
        << 3 << text(CIdentifyRequests::kUserNotInStore).arg("bob%2") << QStringList{"bob%2"};
#ifdef BI_FACE_TERMINAL
    // These rows exist only in a build with the face terminal, since the constants come from
    // headers that are included under the same condition.
    QTest::newRow("terminal: no match") << 1 << text(CFaceAttempt::kNoMatch) << QStringList();
    QTest::newRow("terminal: no face") << 1 << text(CFaceAttempt::kNoFace) << QStringList();
    QTest::newRow("terminal: too dark") << 1 << text(CFaceAttempt::kTooDark) << QStringList();
    QTest::newRow("terminal: several faces") << 1 << text(CFaceAttempt::kSeveralFaces) << QStringList();
    QTest::newRow("terminal: no blink") << 1 << text(CFaceAttempt::kNoBlink) << QStringList();
    QTest::newRow("terminal: camera")
        << 3 << text(CFaceRecogniser::kCannotOpenCamera).arg("/dev/video0") << QStringList{"/dev/video0"};
    QTest::newRow("terminal: file")
        << 3 << text(CFaceRecogniser::kCannotOpenFile).arg("clip.mp4") << QStringList{"clip.mp4"};
    QTest::newRow("terminal: camera stopped")
        << 3 << text(CFaceRecogniser::kCameraStopped).arg("/dev/video0") << QStringList{"/dev/video0"};
    QTest::newRow("terminal: no frames")
        << 3 << text(CFaceRecogniser::kNoFrames).arg("clip.mp4") << QStringList{"clip.mp4"};
    QTest::newRow("terminal: no templates") << 3 << text(CFaceRecogniser::kNoTemplates) << QStringList();
#endif
}

// The result's text through the panel's signal: in English with the
// translation, exactly as sent without it.
void TestTranslations::serviceTextsInEnglish()
{
    QFETCH(int, code);
    QFETCH(QString, sent);
    QFETCH(QStringList, kept);

    // Runs one whole identification with a double and a widget of its own and gives the text the
    // panel signalled, so the run with the translation and the one without it share nothing.
    const auto shown = [&](bool english) {
        // Held outside the if so that it lasts for the whole run. Being declared first, it is
        // destroyed after the widget.
        std::unique_ptr<CInstalledTranslation> translation;
        if (english)
            translation = std::make_unique<CInstalledTranslation>(QStringLiteral("BIWidget_en"));
        auto service = boost::make_shared<CPermMngDouble>();
        CPermMngDouble::BioResult result;
        result.code = code;
        result.strErr = sent.toStdString();
        // One result is enough: the double answers the first request with it and any further one
        // with code 2.
        service->bioResults.push_back(result);
        CPermMngDouble::nextInstance = service;
        CBIWidget widget(false, nullptr);
        CPermMngDouble::nextInstance.reset();
        // The spy has to be connected before the identification starts, or it would miss the
        // signal.
        QSignalSpy results(&widget, &CBIWidget::BIdentifyResult);
        widget.slotBIdentify();
        // The slot is called by name, which works whatever its access is. The widget lives in this
        // thread, so the call is direct and the signal has been recorded when it returns.
        QMetaObject::invokeMethod(&widget, "slotRecvBioResult");
        // The text is the signal's sixth argument. Should the signal come not at all or more than
        // once, the marker text is returned in its place, which keeps at(0) from reading an empty
        // list.
        return results.size() == 1 ? results.at(0).at(5).toString() : QStringLiteral("(no result)");
    };

    // Without a translator the text must arrive unaltered, which also shows that the panel really
    // passed the queued result on.
    QCOMPARE(shown(false), sent);
    const QString english = shown(true);
    // The range is the block of common Chinese characters. A single one left over means that the
    // text, or a part of it, was not translated.
    static const QRegularExpression cjk(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    QVERIFY2(!english.contains(cjk), qPrintable(english));
    // The values that were filled in must survive. For bob%2 this means the name is put in without
    // its %2 being taken for a place to fill.
    for (const QString &part : kept)
        QVERIFY2(english.contains(part), qPrintable(english));
}

void TestTranslations::panelWithoutServiceInEnglish()
{
    const CInstalledTranslation english(QStringLiteral("BIWidget_en"));
    QVERIFY(english.loaded());
    // No service is set here, because the tests that set nextInstance clear it again, so the panel
    // is built with a null pointer and has to answer the login by itself.
    CBIWidget widget(false, nullptr);

    QCOMPARE(widget.sysLogin(QStringLiteral("alice"), QStringLiteral("secret"), 0, 30),
             QStringLiteral("Memory error"));
}

void TestTranslations::hostWindowInChinese()
{
    // Must be installed before the window is built, as the button and label texts are read from it
    // just once below.
    const CInstalledTranslation chinese(QStringLiteral("bihost_zh_CN"));
    QVERIFY(chinese.loaded());
    auto *panel = new CFakePanel;
    CPanelProxy proxy(panel);
    QVERIFY(proxy.connectPanel());
    CResultLog log;
    CHostSession session(&proxy, &log);
    CHostWindow window(panel, &session, &log);

    QStringList texts;
    // findChildren searches all levels, so it does not matter in which layout or box a button
    // sits.
    for (const QPushButton *button : window.findChildren<QPushButton *>())
        texts << button->text();
    for (const QLabel *label : window.findChildren<QLabel *>())
        texts << label->text();
    // contains() compares whole texts: a label that holds the word among others does not count.
    for (const QString &expected : {QStringLiteral("识别"), QStringLiteral("取消"), QStringLiteral("登录"),
                                    QStringLiteral("校验"), QStringLiteral("空闲"), QStringLiteral("结果")})
        QVERIFY2(texts.contains(expected), qPrintable(expected + QStringLiteral(" not in ") + texts.join(u'|')));
}

void TestTranslations::everyTextIsTranslated_data()
{
    QTest::addColumn<QString>("ts");
    QTest::addColumn<QString>("qm");

    // Each row pairs a .ts file with the base name of the .qm file that must hold its messages; a
    // new language needs a row here to be checked.
    QTest::newRow("panel, English") << PANEL_TS << "BIWidget_en";
    QTest::newRow("bihost, Chinese") << HOST_TS << "bihost_zh_CN";
}

void TestTranslations::everyTextIsTranslated()
{
    QFETCH(QString, ts);
    QFETCH(QString, qm);

    const CInstalledTranslation translation(qm);
    QVERIFY(translation.loaded());
    const QVector<SMessage> messages = messagesOf(ts);
    // Without this check an unreadable or empty .ts file would pass, since the loop would have
    // nothing to compare.
    QVERIFY2(!messages.isEmpty(), qPrintable(ts));
    for (const SMessage &message : messages) {
        // The translator is asked directly, so no other installed translation can answer in its
        // place.
        const QString translated = translation.translator().translate(
            message.context.toUtf8().constData(), message.source.toUtf8().constData());
        // An empty answer means the .qm file has no such message. One equal to its source counts
        // as untranslated, so a word that is the same in both languages would fail here as well.
        QVERIFY2(!translated.isEmpty() && translated != message.source,
                 qPrintable(message.context + QStringLiteral(": ") + message.source));
    }
}

// Creates the application object, which has to exist before widgets are made or translators
// installed.
QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
