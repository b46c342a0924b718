/*
 * Turns the bytes of a user file into checked rows, one per user. read() picks the JSON or the CSV
 * reader by the first character that is not blank. Both readers fill the same row type, note which
 * fields were given, and end each row in finishRow(), which holds the rules that the two formats
 * share. The set of logins seen so far is passed into those checks, so a repeat is found across
 * the whole file. The first wrong row ends the reading with a message that starts with its line
 * number.
 */
#include "CUserFile.h"

#include "CPermCtl.h"
#include "CPermMngService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using tqm_service::CPermMngService;

namespace {

// known() accepts these names but neither reader stores their values, so a lockedUntil or failures
// in a file changes nothing in the row. Together with kFields they cover the fields that
// listUsers() writes as JSON: a field added there needs its name in one of the two lists, or the
// file is refused for an unknown field.
const char *const kIgnored[] = {"active", "expired", "hasPassword", "failures", "lockedUntil"};
// A name added here also needs its own handling in readJson() and readCsv(); with the name alone
// the field would be accepted and its value dropped.
const char *const kFields[] = {"login", "display", "disabled", "validUntil", "lockedByAdmin", "anyStation",
                               "stations", "groups"};

bool nameFits(const QString &name)
{
    // The limit counts bytes in the local encoding, not characters: where that is UTF-8, a letter
    // with an umlaut takes two.
    return std::size_t(name.toLocal8Bit().size()) <= CPermMngService::kMaxNameBytes && !name.contains(QChar(0));
}

bool known(const QString &field)
{
    for (const char *name : kFields) {
        if (field == QLatin1String(name))
            return true;
    }
    for (const char *name : kIgnored) {
        if (field == QLatin1String(name))
            return true;
    }
    return false;
}

// The line each element of the top-level array starts on: JSON knows no
// lines, and a row that is wrong must be named by one.
QVector<int> elementLines(const QByteArray &text)
{
    QVector<int> lines;
    int line = 1;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool expectElement = false;
    for (const char c : text) {
        if (c == '\n')
            ++line;
        // Brackets and commas inside a string are text and must not move the depth. A backslash
        // shields the character after it, so an escaped quote does not end the string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        // Tested before the depth changes below: the brace that opens an element is still seen at
        // depth 1, while the outer '[' is seen at depth 0 and not taken for an element. The ']' of
        // an empty list adds no line.
        if (depth == 1 && expectElement && !blank && c != ']') {
            lines.append(line);
            expectElement = false;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
            if (depth == 1)
                expectElement = true;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectElement = true;
        }
    }
    return lines;
}

int lineAt(const QByteArray &text, int offset)
{
    return text.left(offset).count('\n') + 1;
}

bool parseBool(const QString &text, bool &value)
{
    // Blanks around the word and its case do not matter. Any other text, an empty cell included,
    // returns false and leaves value as it was.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("1"))
        value = true;
    else if (t == QLatin1String("no") || t == QLatin1String("false") || t == QLatin1String("0"))
        value = false;
    else
        return false;
    return true;
}

// A group written as ID:NAME, ID or NAME.
bool parseGroup(const QString &text, SGroupRef &group)
{
    // The first colon splits: '7:Ops' gives id 7 and name 'Ops', '7' gives the id alone, 'Ops' the
    // name alone. What stands before a colon must be a positive number, so 'Ops:Night' is refused,
    // and a name made of digits alone is read as an id.
    const int colon = text.indexOf(QLatin1Char(':'));
    const QString idText = colon < 0 ? text : text.left(colon);
    bool isId = false;
    const int id = idText.toInt(&isId);
    if (colon >= 0 && (!isId || id <= 0))
        return false;
    if (isId && id <= 0)
        return false;
    group.id = isId ? id : 0;
    group.name = colon >= 0 ? text.mid(colon + 1) : isId ? QString() : text;
    return group.id || !group.name.isEmpty();
}

// Checks what every row needs, whatever the format.
QString checkRow(const SUserRow &row, QSet<QString> &logins)
{
    if (row.login.isEmpty())
        return QStringLiteral("no login");
    if (!nameFits(row.login) || !nameFits(row.display))
        return QStringLiteral("a name has at most %1 bytes and no NUL").arg(CPermMngService::kMaxNameBytes);
    // Logins are compared exactly: 'alice' and 'Alice' count as two users here.
    if (logins.contains(row.login))
        return QStringLiteral("user '%1' is in the file twice").arg(row.login);
    logins.insert(row.login);
    // readCsv() drops empty parts when it splits its list, so an empty name comes from JSON.
    if (row.stations.contains(QString()))
        return QStringLiteral("a station name must not be empty");
    if (row.anyStation && !row.stations.isEmpty())
        return QStringLiteral("anyStation is true, yet stations are listed");
    return QString();
}

// A row as read, from either format: its stations in one order without
// repeats, then checked.
QString finishRow(SUserRow &row, QSet<QString> &logins)
{
    row.stations.removeDuplicates();
    row.stations.sort();
    return checkRow(row, logins);
}

bool jsonTimeValue(const QJsonValue &value, qint64 &seconds)
{
    // A missing validUntil and an explicit null both mean no limit; a number is refused, since a
    // time has to be a string.
    if (value.isNull() || value.isUndefined()) {
        seconds = 0;
        return true;
    }
    return value.isString() && CPermCtl::parseTime(value.toString(), true, seconds);
}

// The CSV fields of one record from pos, quotes as RFC 4180 has them; pos
// moves past the record, line counts the line ends passed.
bool csvRecord(const QString &text, int &pos, int &line, QStringList &fields)
{
    fields.clear();
    QString field;
    // A doubled quote inside a quoted field stands for one quote: the record "a ""b""",c yields
    // the fields a "b" and c.
    bool quoted = false;
    bool wasQuoted = false;
    while (pos < text.size()) {
        const QChar c = text.at(pos++);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (pos < text.size() && text.at(pos) == QLatin1Char('"')) {
                    field += c;
                    ++pos;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            // A quote opens a quoted field at the field's start; further on, as in ab"c, it is
            // kept as text.
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\n')) {
            ++line;
            break;
        } else if (c != QLatin1Char('\r')) {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here. An empty line therefore yields
    // one empty field, which readCsv() uses to skip it.
    fields << field;
    return !quoted;
}

} // namespace

bool CUserFile::read(const QByteArray &bytes, QVector<SUserRow> &rows, QString &error)
{
    // On failure rows keeps the rows read before the wrong one, so a caller may use it after true
    // alone.
    rows.clear();
    // The trimmed copy serves the choice of format; the readers get the untrimmed bytes, so that
    // blank lines at the start count in the line numbers.
    const QByteArray trimmed = bytes.trimmed();
    return trimmed.startsWith('[') ? readJson(bytes, rows, error) : readCsv(bytes, rows, error);
}

bool CUserFile::readJson(const QByteArray &bytes, QVector<SUserRow> &rows, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("line %1: not JSON: %2").arg(lineAt(bytes, parseError.offset)).arg(parseError.errorString());
        return false;
    }
    // The scan counts on matching brackets, so it runs after the parser has accepted the text;
    // lines and list then share their index.
    const QVector<int> lines = elementLines(bytes);
    const QJsonArray list = document.array();
    QSet<QString> logins;
    for (int i = 0; i < list.size(); ++i) {
        SUserRow row;
        row.line = lines.value(i);
        // Returns false so that one statement can set the error and leave the reader. The reason
        // is filled in last, so a percent sign in it is not taken for a placeholder.
        const auto wrong = [&](const QString &why) {
            error = QStringLiteral("line %1: %2").arg(row.line).arg(why);
            return false;
        };
        if (!list.at(i).isObject())
            return wrong(QStringLiteral("not an object of a user"));
        const QJsonObject o = list.at(i).toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!known(it.key()))
                return wrong(QStringLiteral("unknown field '%1'").arg(it.key()));
        }
        row.given = o.keys();
        // A missing field passes and leaves the row's default; a field of the wrong type, null
        // included, fails.
        const auto text = [&](const char *field, QString &value) {
            const QJsonValue v = o.value(QLatin1String(field));
            if (v.isUndefined())
                return true;
            value = v.toString();
            return v.isString();
        };
        const auto flag = [&](const char *field, bool &value) {
            const QJsonValue v = o.value(QLatin1String(field));
            if (v.isUndefined())
                return true;
            value = v.toBool();
            return v.isBool();
        };
        // The first test is needed because text() lets a missing field pass, and a row without a
        // login names no user.
        if (!o.value(QStringLiteral("login")).isString() || !text("login", row.login))
            return wrong(QStringLiteral("login is not a string"));
        if (!text("display", row.display))
            return wrong(QStringLiteral("display is not a string"));
        if (!flag("disabled", row.disabled) || !flag("lockedByAdmin", row.lockedByAdmin)
            || !flag("anyStation", row.anyStation))
            return wrong(QStringLiteral("disabled, lockedByAdmin and anyStation are true or false"));
        if (!jsonTimeValue(o.value(QStringLiteral("validUntil")), row.validUntil))
            return wrong(QStringLiteral("validUntil is neither a time nor null"));
        const QJsonValue stations = o.value(QStringLiteral("stations"));
        if (!stations.isUndefined() && !stations.isArray())
            return wrong(QStringLiteral("stations is not a list"));
        for (const QJsonValue &s : stations.toArray()) {
            if (!s.isString())
                return wrong(QStringLiteral("a station is not a string"));
            row.stations << s.toString();
        }
        const QJsonValue groups = o.value(QStringLiteral("groups"));
        if (!groups.isUndefined() && !groups.isArray())
            return wrong(QStringLiteral("groups is not a list"));
        for (const QJsonValue &g : groups.toArray()) {
            const QJsonObject group = g.toObject();
            const QJsonValue id = group.value(QStringLiteral("id"));
            const QJsonValue name = group.value(QStringLiteral("name"));
            // toInt() gives 0 for anything but a whole number, so an id of 2.5 is refused below
            // just as 0 and -1 are. Either id or name may be missing, but not both.
            SGroupRef ref{id.toInt(), name.toString()};
            if (!g.isObject() || (!id.isUndefined() && (!id.isDouble() || ref.id <= 0))
                || (!name.isUndefined() && !name.isString()) || (!ref.id && ref.name.isEmpty()))
                return wrong(QStringLiteral("a group is an object with a positive id, a name, or both"));
            row.groups << ref;
        }
        // Without anyStation, a list of stations is where the user may log in.
        if (!o.contains(QStringLiteral("anyStation")) && o.contains(QStringLiteral("stations"))) {
            // ["ws-01"] gives false and an empty list gives true. The field is then marked as
            // given, so that the derived value counts for an existing user too.
            row.anyStation = row.stations.isEmpty();
            row.given << QStringLiteral("anyStation");
        }
        const QString refusal = finishRow(row, logins);
        if (!refusal.isEmpty())
            return wrong(refusal);
        rows << row;
    }
    return true;
}

bool CUserFile::readCsv(const QByteArray &bytes, QVector<SUserRow> &rows, QString &error)
{
    const QString text = QString::fromUtf8(bytes);
    int pos = 0;
    int line = 1;
    QStringList header;
    if (!csvRecord(text, pos, line, header) || header.value(0).trimmed().isEmpty()) {
        error = QStringLiteral("line 1: neither a JSON list of users nor a CSV header line");
        return false;
    }
    for (QString &column : header) {
        column = column.trimmed();
        // Names are trimmed in place, so 'login' and ' login' are found to be the same column once
        // both are trimmed.
        if (!known(column) || header.count(column) > 1) {
            error = QStringLiteral("line 1: unknown or repeated column '%1'").arg(column);
            return false;
        }
    }
    if (!header.contains(QStringLiteral("login"))) {
        error = QStringLiteral("line 1: no column 'login'");
        return false;
    }
    QSet<QString> logins;
    while (pos < text.size()) {
        SUserRow row;
        // Taken before csvRecord() moves line on, so that an error names the line where the record
        // starts.
        row.line = line;
        QStringList fields;
        const bool closed = csvRecord(text, pos, line, fields);
        const auto wrong = [&](const QString &why) {
            error = QStringLiteral("line %1: %2").arg(row.line).arg(why);
            return false;
        };
        if (!closed)
            return wrong(QStringLiteral("a quote is not closed"));
        if (fields.size() == 1 && fields.first().trimmed().isEmpty())
            continue;
        // The loop below reads fields by the header's index, so both lists must have the same
        // length.
        if (fields.size() != header.size())
            return wrong(QStringLiteral("%1 fields where the header has %2").arg(fields.size()).arg(header.size()));
        // Stays false when the anyStation column is missing or its cell is blank; the value then
        // follows from the stations.
        bool anyGiven = false;
        for (int i = 0; i < header.size(); ++i) {
            const QString &column = header.at(i);
            const QString value = fields.at(i);
            bool ok = true;
            if (column == QLatin1String("login"))
                row.login = value;
            else if (column == QLatin1String("display"))
                row.display = value;
            else if (column == QLatin1String("disabled"))
                ok = parseBool(value, row.disabled);
            else if (column == QLatin1String("lockedByAdmin"))
                ok = parseBool(value, row.lockedByAdmin);
            else if (column == QLatin1String("anyStation"))
                ok = (anyGiven = !value.trimmed().isEmpty()) ? parseBool(value, row.anyStation) : true;
            else if (column == QLatin1String("validUntil"))
                ok = value.trimmed().isEmpty() || value.trimmed() == QLatin1String("-")
                    || CPermCtl::parseTime(value.trimmed(), true, row.validUntil);
            else if (column == QLatin1String("stations"))
                row.stations = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            else if (column == QLatin1String("groups")) {
                for (const QString &g : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                    SGroupRef ref;
                    // After one bad group the rest are not parsed; the row is refused as a whole,
                    // so the entries added to it do not matter.
                    ok = ok && parseGroup(g.trimmed(), ref);
                    row.groups << ref;
                }
            }
            if (!ok)
                return wrong(QStringLiteral("'%1' is no value for %2").arg(value, column));
        }
        // Without the column, a list of stations is where the user may log in.
        row.given = header;
        // With stations 'ws-01;ws-02' and a blank anyStation this gives false. An explicit 'yes'
        // beside that list is kept and refused by checkRow().
        if (!anyGiven)
            row.anyStation = row.stations.isEmpty();
        if (!anyGiven && header.contains(QStringLiteral("stations")))
            row.given << QStringLiteral("anyStation");
        const QString refusal = finishRow(row, logins);
        if (!refusal.isEmpty())
            return wrong(refusal);
        rows << row;
    }
    return true;
}
