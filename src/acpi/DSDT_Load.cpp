#include "acpi/DSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/ListingReader.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

QString joinedPath(const QString &path, const QString &tableName)
{
    return tableName.isEmpty() ? path : QDir(path).filePath(tableName);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AcpiError(u"无法读取文件: "_s + path + u", "_s + file.errorString());
    return file.readAll();
}

} // namespace

int DSDT::nonAsciiCountFunc(const QByteArray &data)
{
    // As iasl tells a binary table from ASL source: bytes above 127 and control bytes other than
    // white space. A small SSDT can be all below 128 (a header, a Scope and a Stall) and is still
    // a table, while a text file has neither.
    int count = 0;
    for (const char byte : data) {
        const quint8 value = quint8(byte);
        if (value > 0x7E || (value < 0x20 && (value < 0x09 || value > 0x0D)))
            ++count;
    }
    return count;
}

std::optional<QString> DSDT::tableSignature(const QString &path, const QString &tableName,
                                            const std::optional<QByteArray> &data) const
{
    const QString file = joinedPath(path, tableName);
    if (!QFileInfo::exists(file)) {
        Log::debug(u"表不存在: "_s + file);
        return std::nullopt;
    }
    QByteArray head;
    if (data) {
        if (data->size() < 4) {
            Log::debug(u"传入数据长度不足 4 字节: "_s + file);
            return std::nullopt;
        }
        head = data->left(4);
    } else {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly)) {
            Log::error(u"读取签名发生错误: "_s + input.errorString() + u", 文件路径: "_s + file);
            return std::nullopt;
        }
        head = input.read(4);
        if (head.size() < 4) {
            Log::debug(u"文件内容不足 4 字节: "_s + file);
            return std::nullopt;
        }
    }
    return QString::fromLatin1(head);
}

bool DSDT::tableIsValid(const QString &path, const QString &tableName, bool checkSignature) const
{
    const QString file = joinedPath(path, tableName);
    if (!QFileInfo(file).isFile())
        return false;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = input.readAll();
    if (input.error() != QFileDevice::NoError || data.isEmpty() || nonAsciiCountFunc(data) == 0)
        return false;
    if (!checkSignature)
        return true;
    const std::optional<QString> signature = tableSignature(path, tableName, data);
    return signature && allowedSignatures.contains(*signature);
}

TableLoadResult DSDT::loadTable(const QString &path, const QStringList &externalTables, bool logProgress)
{
    TableLoadResult result;
    QStringList failed;
    const auto progress = [logProgress](const QString &line) {
        if (logProgress)
            Log::debug(line);
    };

    try {
        // Collect the tables.
        const QFileInfo given(path);
        QStringList collected;
        if (given.isDir()) {
            const QDir folder(path);
            const QStringList entries =
                folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &entry : entries) {
                if (tableIsValid(path, entry))
                    collected.append(folder.filePath(entry));
            }
        } else if (given.isFile()) {
            if (tableIsValid(path, {}, false))
                collected.append(path);
        } else {
            Log::warning(u"无效路径: "_s + path);
            throw AcpiError(u"无效路径: "_s + path);
        }
        if (collected.isEmpty()) {
            Log::warning(u"在"_s + path + u" 没有找到有效的.aml 或.dat 文件!"_s);
            return result;
        }

        // A fresh folder, removed with everything in it on every way out.
        QTemporaryDir work(QDir(QDir::tempPath()).filePath(u"tabrimont-acpi-XXXXXX"_s));
        if (!work.isValid())
            throw AcpiError(u"无法创建临时目录: "_s + work.errorString());
        const QString temp = work.path();
        const QDir tempDir(temp);

        for (const QString &source : collected) {
            QFile file(source);
            const QString target = tempDir.filePath(QFileInfo(source).fileName());
            if (!file.copy(target))
                throw AcpiError(u"复制文件失败: "_s + source + u" -> "_s + target + u", "_s +
                                file.errorString());
        }

        QStringList externalNames;
        for (const QString &external : externalTables) {
            const QFileInfo info(external);
            if (!info.isFile()) {
                Log::warning(u"外部 ACPI 表不存在，已跳过: "_s + external);
                continue;
            }
            const QString target = tempDir.filePath(info.fileName());
            if (!QFileInfo::exists(target)) {
                QFile file(external);
                if (!file.copy(target))
                    throw AcpiError(u"复制文件失败: "_s + external + u" -> "_s + target + u", "_s +
                                    file.errorString());
            }
            externalNames.append(info.fileName());
        }

        // The records, in the order the temporary folder lists them.
        QStringList entries =
            tempDir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        if (given.isFile())
            entries = entries.contains(given.fileName()) ? QStringList{given.fileName()} : QStringList{};
        QStringList names;
        for (const QString &entry : std::as_const(entries)) {
            if (entries.size() >= 2 && !tableIsValid(temp, entry))
                continue;
            const QString extension = QFileInfo(entry).suffix().toLower();
            if (extension == u"asl"_s || extension == u"dsl"_s)
                continue;
            names.append(entry);
        }
        if (names.isEmpty())
            throw AcpiError(u"没有找到有效的 .aml 或 .dat 文件: "_s + path);

        // Decompile: DSDT and SSDT together, the others apart. iasl runs in the temporary folder
        // with bare file names, so nothing depends on the process's working directory.
        QStringList jointNames;
        QStringList otherNames;
        for (const QString &name : std::as_const(names)) {
            const std::optional<QString> signature = tableSignature(temp, name);
            if (signature && jointSignatures.contains(*signature))
                jointNames.append(name);
            else
                otherNames.append(name);
        }
        const QString compiler = tool ? tool->iasl() : QString();
        const auto runIasl = [&](const QStringList &arguments) {
            const QStringList outcome = run.run(QStringList{compiler} + arguments, temp);
            return outcome.size() > 2 && outcome.at(2) == u"0"_s;
        };
        // A table file named like an option ("-f.aml") must reach iasl as a file.
        const auto asFiles = [](const QStringList &fileNames) {
            QStringList arguments;
            for (const QString &name : fileNames)
                arguments.append(name.startsWith(u'-') ? u"./"_s + name : name);
            return arguments;
        };
        const auto listed = [&](const QString &name) {
            return exists(temp, ListingReader::disassembledName(name));
        };

        if (!jointNames.isEmpty()) {
            if (!externalNames.isEmpty())
                progress(u"正在使用 "_s + externalNames.join(u", "_s) + u" 作为外部命名空间联合反编译 "_s +
                         jointNames.join(u", "_s) + u" ..."_s);
            else if (jointNames.size() == 1)
                progress(u"正在反编译 "_s + jointNames.first() + u" 文件..."_s);
            else
                progress(u"正在批量反编译 DSDT.aml 和 SSDT.aml 文件..."_s);

            if (!externalNames.isEmpty()) {
                QStringList arguments{u"-e"_s};
                arguments += asFiles(externalNames);
                arguments += QStringList{u"-dl"_s, u"-l"_s} + asFiles(jointNames);
                if (runIasl(arguments)) {
                    for (const QString &name : std::as_const(jointNames))
                        progress(u"=> "_s + name + u" 反编译成功！"_s);
                } else {
                    // A listing written against a namespace that failed to load is not trusted.
                    for (const QString &name : std::as_const(jointNames)) {
                        QFile::remove(tempDir.filePath(ListingReader::disassembledName(name)));
                        if (logProgress)
                            Log::warning(u"=> "_s + name + u" 与外部 ACPI 表联合反编译失败！"_s);
                    }
                }
                for (const QString &name : std::as_const(jointNames)) {
                    if (!listed(name))
                        failed.append(name);
                }
            } else {
                if (runIasl(QStringList{u"-da"_s, u"-dl"_s, u"-l"_s} + asFiles(jointNames))) {
                    for (const QString &name : std::as_const(jointNames))
                        progress(u"=> "_s + name + u" 反编译成功！"_s);
                } else {
                    if (runIasl(QStringList{u"-dl"_s, u"-l"_s} + asFiles(jointNames))) {
                        for (const QString &name : std::as_const(jointNames))
                            progress(u"=> "_s + name + u" 反编译成功！"_s);
                    } else {
                        for (const QString &name : std::as_const(jointNames)) {
                            if (listed(name))
                                progress(u"=> "_s + name + u" 反编译成功！"_s);
                            else
                                Log::warning(u"=> "_s + name + u" 反编译失败！"_s);
                        }
                    }
                    progress(QString());
                }

                QStringList missing;
                for (const QString &name : std::as_const(jointNames)) {
                    if (!listed(name))
                        missing.append(name);
                }
                if (!missing.isEmpty()) {
                    progress(u"正在单独反编译失败的.aml 文件..."_s);
                    for (const QString &name : std::as_const(missing)) {
                        if (runIasl(QStringList{u"-dl"_s, u"-l"_s} + asFiles({name})))
                            progress(u"=> "_s + name + u" 反编译成功！"_s);
                        else
                            Log::error(u"=> "_s + name + u" 反编译失败！"_s);
                        if (!listed(name))
                            failed.append(name);
                    }
                    progress(QString());
                }
            }
        }

        if (!otherNames.isEmpty()) {
            progress(u"正在反编译其他.aml文件..."_s);
            if (runIasl(QStringList{u"-dl"_s, u"-l"_s} + asFiles(otherNames))) {
                for (const QString &name : std::as_const(otherNames))
                    progress(u"=>  "_s + name + u" 反编译成功！"_s);
            }
            for (const QString &name : std::as_const(otherNames)) {
                if (!listed(name))
                    failed.append(name);
            }
        }

        if (logProgress && failed.size() == names.size())
            Log::error(u"反编译失败: ["_s + failed.join(u", "_s) + u"]"_s);

        // Read the listings; a table without one gets no record.
        TableStore records;
        for (const QString &name : std::as_const(names)) {
            if (!listed(name))
                continue;
            const QString listingPath = tempDir.filePath(ListingReader::disassembledName(name));
            const QString listing = ListingReader::decodeListing(readFile(listingPath), listingPath);
            auto record = std::make_shared<const AcpiTableRecord>(
                ListingReader::readRecord(name, listing, readFile(tempDir.filePath(name))));
            records.insert(name, std::move(record));
        }

        for (const QString &name : records.keys())
            tables.insert(name, records.value(name));
        result.records = std::move(records);
        result.failed = failed;
        return result;
    } catch (const std::exception &failure) {
        const QString text = QString::fromUtf8(failure.what());
        if (text.contains(u"Failed to decode data using encoding"_s))
            Log::warning(u"注意：路径或文件名尽量不要包含中文或特殊字符,否则可能带来意外问题！"_s);
        else
            Log::error(u"发生错误 : "_s + text);
        return TableLoadResult{TableStore(), failed};
    }
}
