#include "support/EfiLoad.h"

#include "support/PlistlibCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// ---- plistlib's JSON form ---------------------------------------------------------------------

QJsonValue entryOf(const QJsonValue &dict, const QString &key)
{
    for (const QJsonValue &pair : dict[u"dict"_s].toArray()) {
        if (pair[0].toString() == key)
            return pair[1];
    }
    return QJsonValue::Undefined;
}

QJsonValue entryAt(const QJsonValue &root, const QStringList &path)
{
    QJsonValue value = root;
    for (const QString &key : path)
        value = entryOf(value, key);
    return value;
}

QJsonArray itemsOf(const QJsonValue &array)
{
    return array[u"array"_s].toArray();
}

bool boolOf(const QJsonValue &dict, const QString &key)
{
    return entryOf(dict, key)[u"boolean"_s].toBool();
}

qint64 intOf(const QJsonValue &dict, const QString &key)
{
    return entryOf(dict, key)[u"integer"_s].toString().toLongLong();
}

QString stringOf(const QJsonValue &dict, const QString &key)
{
    return entryOf(dict, key)[u"string"_s].toString();
}

QByteArray dataOf(const QJsonValue &dict, const QString &key)
{
    const QJsonValue value = entryOf(dict, key);
    if (value[u"data"_s].isString())
        return QByteArray::fromBase64(value[u"data"_s].toString().toLatin1());
    return value[u"string"_s].toString().toLatin1();
}

// ---- tables -----------------------------------------------------------------------------------

struct Table {
    QString name;
    QByteArray bytes;

    [[nodiscard]] QByteArray signature() const { return bytes.left(4); }
    [[nodiscard]] QByteArray tableId() const { return bytes.mid(16, 8); }
    [[nodiscard]] qint64 length() const
    {
        if (bytes.size() < 8)
            return 0;
        const auto byte = [this](int i) { return qint64(static_cast<unsigned char>(bytes.at(i))); };
        return byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    }
};

void fixChecksum(QByteArray &bytes)
{
    if (bytes.size() < 10)
        return;
    bytes[9] = 0;
    unsigned int sum = 0;
    for (const char c : std::as_const(bytes))
        sum += static_cast<unsigned char>(c);
    bytes[9] = static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
}

bool isZero(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

QByteArray withoutPadding(QByteArray id)
{
    while (!id.isEmpty() && (id.endsWith('\0') || id.endsWith(' ')))
        id.chop(1);
    return id;
}

// The firmware's DSDT and SSDTs, DSDT first, the others by file name.
QList<Table> firmwareTables(const QString &folder, QString *error)
{
    QList<Table> tables;
    QStringList files = QDir(folder).entryList({u"*.aml"_s, u"*.AML"_s}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        QFile in(QDir(folder).filePath(file));
        if (!in.open(QIODevice::ReadOnly)) {
            *error = u"cannot read "_s + in.fileName();
            return {};
        }
        Table table{u"firmware "_s + file, in.readAll()};
        if (table.signature() == "DSDT")
            tables.prepend(table);
        else if (table.signature() == "SSDT")
            tables.append(table);
    }
    if (tables.isEmpty() || tables.first().signature() != "DSDT")
        *error = u"the firmware folder has no DSDT: "_s + folder;
    return tables;
}

// One byte patch as the boot loaders apply it: from the Skip-th match within the first Limit
// bytes, Count matches (0: all), compared under Mask and written under ReplaceMask.
bool patch(QByteArray &bytes, const QByteArray &find, const QByteArray &replace, const QByteArray &mask,
           const QByteArray &replaceMask, qint64 count, qint64 skip, qint64 limit)
{
    const qsizetype size = find.size();
    const qsizetype end = limit > 0 ? std::min<qsizetype>(limit, bytes.size()) : bytes.size();
    bool changed = false;
    qint64 done = 0;
    for (qsizetype at = 0; at + size <= end;) {
        bool match = true;
        for (qsizetype i = 0; i < size && match; ++i) {
            const char m = mask.isEmpty() ? char(0xFF) : mask.at(i);
            match = (bytes.at(at + i) & m) == (find.at(i) & m);
        }
        if (!match) {
            ++at;
            continue;
        }
        if (skip > 0) {
            --skip;
            at += size;
            continue;
        }
        for (qsizetype i = 0; i < size; ++i) {
            const char m = replaceMask.isEmpty() ? char(0xFF) : replaceMask.at(i);
            bytes[at + i] = static_cast<char>((bytes.at(at + i) & ~m) | (replace.at(i) & m));
        }
        changed = true;
        at += size;
        if (count > 0 && ++done >= count)
            break;
    }
    return changed;
}

EfiLoad::Tables written(const QList<Table> &tables, const QString &into)
{
    EfiLoad::Tables result;
    QDir().mkpath(into);
    for (qsizetype i = 0; i < tables.size(); ++i) {
        const QString file =
            QDir(into).filePath(QString::asprintf("%02d-", int(i)) + QFileInfo(tables.at(i).name).fileName());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(tables.at(i).bytes) < 0) {
            result.error = u"cannot write "_s + file;
            return result;
        }
        result.files << file;
        result.names << tables.at(i).name;
    }
    return result;
}

bool readTable(const QString &folder, const QString &relative, const QString &name, QList<Table> &tables,
               QString *error)
{
    QFile in(QDir(folder).filePath(relative));
    if (!in.open(QIODevice::ReadOnly)) {
        *error = u"the configuration loads "_s + relative + u", which is not in "_s + folder;
        return false;
    }
    tables.append(Table{name, in.readAll()});
    return true;
}

} // namespace

namespace EfiLoad {

Tables openCore(const QString &config, const QString &firmwareDir, const QString &into)
{
    Tables failed;
    const QJsonValue root = PlistlibCheck::load(config, &failed.error);
    if (root.isUndefined())
        return failed;
    QList<Table> tables = firmwareTables(firmwareDir, &failed.error);
    if (!failed.error.isEmpty())
        return failed;

    // Patches first, on the firmware's tables only.
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"Patch"_s}))) {
        if (!boolOf(entry, u"Enabled"_s))
            continue;
        if (!stringOf(entry, u"Base"_s).isEmpty()) {
            failed.error = u"a patch with a Base is not followed here: "_s + stringOf(entry, u"Comment"_s);
            return failed;
        }
        const QByteArray find = dataOf(entry, u"Find"_s);
        const QByteArray replace = dataOf(entry, u"Replace"_s);
        if (find.isEmpty() || find.size() != replace.size())
            continue;
        const QByteArray signature = dataOf(entry, u"TableSignature"_s);
        const QByteArray tableId = dataOf(entry, u"OemTableId"_s);
        const qint64 length = intOf(entry, u"TableLength"_s);
        for (Table &table : tables) {
            if ((!isZero(signature) && table.signature() != signature) ||
                (!isZero(tableId) && table.tableId() != tableId) || (length != 0 && table.length() != length))
                continue;
            if (patch(table.bytes, find, replace, dataOf(entry, u"Mask"_s), dataOf(entry, u"ReplaceMask"_s),
                      intOf(entry, u"Count"_s), intOf(entry, u"Skip"_s), intOf(entry, u"Limit"_s)))
                fixChecksum(table.bytes);
        }
    }
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"Delete"_s}))) {
        if (!boolOf(entry, u"Enabled"_s))
            continue;
        const QByteArray signature = dataOf(entry, u"TableSignature"_s);
        const QByteArray tableId = dataOf(entry, u"OemTableId"_s);
        const qint64 length = intOf(entry, u"TableLength"_s);
        const bool all = boolOf(entry, u"All"_s);
        for (qsizetype i = 0; i < tables.size();) {
            const Table &table = tables.at(i);
            if (table.signature() == signature && (isZero(tableId) || table.tableId() == tableId) &&
                (length == 0 || table.length() == length)) {
                tables.removeAt(i);
                if (!all)
                    break;
                continue;
            }
            ++i;
        }
    }
    const QString acpi = QDir(QFileInfo(config).absolutePath()).filePath(u"ACPI"_s);
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"Add"_s}))) {
        if (!boolOf(entry, u"Enabled"_s))
            continue;
        const QString path = stringOf(entry, u"Path"_s);
        if (!readTable(acpi, path, u"ACPI/"_s + path, tables, &failed.error))
            return failed;
    }
    return written(tables, into);
}

Tables clover(const QString &config, const QString &firmwareDir, const QString &into)
{
    Tables failed;
    const QJsonValue root = PlistlibCheck::load(config, &failed.error);
    if (root.isUndefined())
        return failed;
    QList<Table> tables = firmwareTables(firmwareDir, &failed.error);
    if (!failed.error.isEmpty())
        return failed;
    const QString patched = QDir(QFileInfo(config).absolutePath()).filePath(u"ACPI/patched"_s);
    QString dsdtName = stringOf(entryAt(root, {u"ACPI"_s, u"DSDT"_s}), u"Name"_s);
    if (dsdtName.isEmpty())
        dsdtName = u"DSDT.aml"_s;
    QFile ownDsdt(QDir(patched).filePath(dsdtName));
    if (ownDsdt.exists()) {
        if (!ownDsdt.open(QIODevice::ReadOnly)) {
            failed.error = u"cannot read "_s + ownDsdt.fileName();
            return failed;
        }
        tables.first() = Table{u"ACPI/patched/"_s + dsdtName, ownDsdt.readAll()};
    }
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"DropTables"_s}))) {
        const QByteArray signature = stringOf(entry, u"Signature"_s).toLatin1();
        const QByteArray tableId = stringOf(entry, u"TableId"_s).toLatin1();
        const qint64 length = intOf(entry, u"Length"_s);
        tables.erase(std::remove_if(tables.begin() + 1, tables.end(),
                                    [&](const Table &table) {
                                        return table.signature() == signature &&
                                               (tableId.isEmpty() ||
                                                withoutPadding(table.tableId()) == tableId) &&
                                               (length == 0 || table.length() == length);
                                    }),
                     tables.end());
    }
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s}))) {
        if (boolOf(entry, u"Disabled"_s))
            continue;
        const QByteArray find = dataOf(entry, u"Find"_s);
        const QByteArray replace = dataOf(entry, u"Replace"_s);
        if (find.isEmpty() || find.size() != replace.size())
            continue;
        for (Table &table : tables) {
            if (patch(table.bytes, find, replace, {}, {}, 0, 0, 0))
                fixChecksum(table.bytes);
        }
    }
    QStringList disabled;
    for (const QJsonValue &name : itemsOf(entryAt(root, {u"ACPI"_s, u"DisabledAML"_s})))
        disabled << name[u"string"_s].toString();
    const QJsonValue order = entryAt(root, {u"ACPI"_s, u"SortedOrder"_s});
    QStringList names;
    if (order.isUndefined()) {
        names = QDir(patched).entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
        names.removeAll(dsdtName);
    } else {
        for (const QJsonValue &name : itemsOf(order)) {
            // A listed table that is not there is passed over.
            if (QFileInfo(QDir(patched).filePath(name[u"string"_s].toString())).isFile())
                names << name[u"string"_s].toString();
        }
    }
    for (const QString &name : std::as_const(names)) {
        if (disabled.contains(name))
            continue;
        if (!readTable(patched, name, u"ACPI/patched/"_s + name, tables, &failed.error))
            return failed;
    }
    return written(tables, into);
}

namespace {

// acpiexec run in batch mode on the tables: its whole output, or "" with `error` set.
QString runBatch(const Tables &tables, const QString &commands, QString *error)
{
    const QString acpiexec = QStandardPaths::findExecutable(u"acpiexec"_s);
    if (acpiexec.isEmpty()) {
        *error = u"acpiexec is required"_s;
        return {};
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(acpiexec, QStringList{u"-b"_s, commands, u"-to"_s, u"1"_s, u"-te"_s} + tables.files);
    if (!process.waitForStarted(60000) || (process.closeWriteChannel(), !process.waitForFinished(300000))) {
        process.kill();
        process.waitForFinished();
        *error = u"acpiexec did not finish"_s;
        return {};
    }
    const QString output = QString::fromUtf8(process.readAll());
    if (!output.contains(u"successfully acquired and loaded"_s))
        *error = u"acpiexec did not load the tables:\n"_s + output.right(3000);
    return output;
}

} // namespace

QMap<QString, int> methods(const Tables &tables, QString *error)
{
    QMap<QString, int> found;
    const QString output = runBatch(tables, u"methods"_s, error);
    static const QRegularExpression line(u"^\\s*(\\\\\\S+) Method\\s+\\S+\\s+\\S+\\s+Args (\\d+)"_s);
    for (const QString &text : output.split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const QString path = match.captured(1);
        if (path == u"\\_OSI"_s || path.startsWith(u"\\_TI."_s))
            continue;
        found.insert(path, match.captured(2).toInt());
    }
    return found;
}

QMap<QString, QString> evaluate(const Tables &tables, const QMap<QString, int> &methods, QString *error)
{
    QStringList commands;
    QMap<QString, QString> results;
    for (auto it = methods.cbegin(); it != methods.cend(); ++it) {
        QString command = u"execute "_s + it.key();
        for (int argument = 0; argument < it.value(); ++argument)
            command += u" 0"_s;
        commands << command;
        results.insert(it.key(), u"not run"_s);
    }
    const QString output = runBatch(tables, commands.join(u"; "_s), error);
    static const QRegularExpression returned(u"^Evaluation of (\\S+) returned"_s);
    static const QRegularExpression failed(u"^Evaluation of (\\S+) failed with status (\\S+)"_s);
    for (const QString &text : output.split(u'\n')) {
        if (const QRegularExpressionMatch match = returned.match(text); match.hasMatch())
            results.insert(match.captured(1), QString());
        else if (const QRegularExpressionMatch miss = failed.match(text); miss.hasMatch())
            results.insert(miss.captured(1), miss.captured(2));
    }
    return results;
}

Loaded load(const Tables &tables)
{
    Loaded loaded;
    const QString acpiexec = QStandardPaths::findExecutable(u"acpiexec"_s);
    if (acpiexec.isEmpty()) {
        loaded.error = u"acpiexec is required"_s;
        return loaded;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(acpiexec, QStringList{u"-b"_s, u"quit"_s, u"-to"_s, u"1"_s, u"-te"_s} + tables.files);
    if (!process.waitForStarted(60000) || (process.closeWriteChannel(), !process.waitForFinished(300000))) {
        process.kill();
        process.waitForFinished();
        loaded.error = u"acpiexec did not finish"_s;
        return loaded;
    }
    loaded.output = QString::fromUtf8(process.readAll());
    if (!loaded.output.contains(u"successfully acquired and loaded"_s))
        loaded.error = u"acpiexec did not load the tables"_s;
    static const QRegularExpression error(u"(ACPI|Firmware) (Error|Exception)|AE_[A-Z_]+"_s);
    static const QRegularExpression location(u"\\s*\\(\\d{8}/[A-Za-z0-9_]+-\\d+\\)"_s);
    static const QRegularExpression address(u"0x[0-9A-Fa-f]{6,16}"_s);
    for (const QString &line : loaded.output.split(u'\n')) {
        if (!error.match(line).hasMatch())
            continue;
        QString text = line;
        text.replace(location, QString()).replace(address, u"0x?"_s);
        loaded.errors << text.simplified();
    }
    return loaded;
}

} // namespace EfiLoad
