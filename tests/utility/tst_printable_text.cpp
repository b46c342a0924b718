// The one escaping of text that reaches a terminal or a log line, as the log
// layout and permctl use it.
#include "pub_utility_api/CPrintableText.h"

#include <QTextCodec>
#include <QtTest>

using tqm_public::CPrintableText;

// Lets the enum be a column type of the test table, which carries its values by metatype.
Q_DECLARE_METATYPE(CPrintableText::Encoding)

class TestPrintableText : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void escape_data();
    void escape();
};

// The locale codec belongs to the whole process. This runs after each row, a failed one included,
// so a Latin-1 or GBK row does not leak into what follows.
void TestPrintableText::cleanup()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

// Some literals are split, as in "\x9b" "31m", because a hex escape takes every hex digit that
// follows and would swallow the "31".
void TestPrintableText::escape_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<CPrintableText::Encoding>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("shown");

    const QByteArray utf8 = "UTF-8";
    const auto u = CPrintableText::Encoding::Utf8;
    const auto local = CPrintableText::Encoding::Local8Bit;
    // The return type is spelled out because a deduced one would copy the QTestData, which cannot
    // be copied.
    const auto row = [](const char *tag) -> QTestData & { return QTest::newRow(tag); };
    row("plain") << utf8 << u << QByteArray("alice 42") << QByteArray("alice 42");
    row("Chinese kept") << utf8 << u << QByteArray("\xe5\xbc\xa0\xe4\xb8\x89") << QByteArray("\xe5\xbc\xa0\xe4\xb8\x89");
    // A backslash is doubled, so text that already reads \x41 differs from an escaped byte.
    row("backslash") << utf8 << u << QByteArray("a\\x41") << QByteArray("a\\\\x41");
    row("line ends and tab") << utf8 << u << QByteArray("a\nb\rc\td") << QByteArray("a\\nb\\rc\\td");
    row("other C0 and DEL") << utf8 << u << QByteArray("\x1b[2J\x07\x7f", 6) << QByteArray("\\x1b[2J\\x07\\x7f");
    // The length is given because the constructor would otherwise stop at the NUL.
    row("NUL") << utf8 << u << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    row("C1 control sequence introducer") << utf8 << u << QByteArray("\xc2\x9b" "31m") << QByteArray("\\u009b31m");
    row("C1 first and last") << utf8 << u << QByteArray("\xc2\x80\xc2\x9f") << QByteArray("\\u0080\\u009f");
    row("no-break space is text") << utf8 << u << QByteArray("\xc2\xa0") << QByteArray("\xc2\xa0");
    row("line and paragraph separators") << utf8 << u << QByteArray("\xe2\x80\xa8\xe2\x80\xa9")
                                         << QByteArray("\\u2028\\u2029");
    row("bidi embeddings and overrides") << utf8 << u << QByteArray("\xe2\x80\xaa\xe2\x80\xae" "eve")
                                         << QByteArray("\\u202a\\u202eeve");
    row("bidi isolates") << utf8 << u << QByteArray("\xe2\x81\xa6\xe2\x81\xa9") << QByteArray("\\u2066\\u2069");
    // U+202F, U+2065 and U+206A lie just outside the escaped ranges, so a range one too wide fails
    // here.
    row("next to the bidi controls") << utf8 << u << QByteArray("\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa")
                                     << QByteArray("\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa");
    row("leading byte order mark kept") << utf8 << u << QByteArray("\xef\xbb\xbfx") << QByteArray("\xef\xbb\xbfx");
    row("not UTF-8") << utf8 << u << QByteArray("M\xfcller\n") << QByteArray("M\\xfcller\\n");
    // Two bytes of a three-byte character: each is shown by itself.
    row("cut UTF-8") << utf8 << u << QByteArray("\xe5\xbc") << QByteArray("\\xe5\\xbc");
    row("raw C1 byte is not UTF-8") << utf8 << u << QByteArray("\x9b" "31m") << QByteArray("\\x9b31m");
    row("local UTF-8") << utf8 << local << QByteArray("\xc2\x9b\xe2\x80\xae") << QByteArray("\\u009b\\u202e");
    // In a Latin-1 code page the byte 0x9B is the control sequence introducer.
    row("local Latin-1 C1") << QByteArray("ISO-8859-1") << local << QByteArray("M\xfcller\x9b" "2J")
                            << QByteArray("M\xfcller\\u009b2J");
    // The kept characters stay in GBK bytes and are not turned into UTF-8.
    row("local GBK") << QByteArray("GBK") << local << QByteArray("\xd5\xc5\xc8\xfd\n") << QByteArray("\xd5\xc5\xc8\xfd\\n");
}

// Checks the codec first: setting a null one would fall back to the system's default and test
// another encoding than the row names.
void TestPrintableText::escape()
{
    QFETCH(QByteArray, locale);
    QFETCH(CPrintableText::Encoding, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, shown);

    QTextCodec *codec = QTextCodec::codecForName(locale);
    QVERIFY(codec);
    QTextCodec::setCodecForLocale(codec);
    QCOMPARE(QByteArray::fromStdString(CPrintableText::escape(bytes.toStdString(), encoding)), shown);
}

QTEST_GUILESS_MAIN(TestPrintableText)
#include "tst_printable_text.moc"
