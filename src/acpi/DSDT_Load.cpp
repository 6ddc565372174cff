#include "acpi/DSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/ListingReader.h"
#include "acpi/TableHeader.h"
#include "core/AtomicFile.h"
#include "core/FileReader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <exception>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/statvfs.h>
#endif

using namespace Qt::StringLiterals;

namespace {

bool isNonAscii(quint8 value)
{
    return value > 0x7E || (value < 0x20 && (value < 0x09 || value > 0x0D));
}

QString joinedPath(const QString &path, const QString &tableName)
{
    return tableName.isEmpty() ? path : QDir(path).filePath(tableName);
}

// Puts a table into the temporary folder. No QFile::copy or AtomicFile: they sync every copy to
// disk, and these copies live for one iasl run. The flush is checked, so a full disk never leaves
// iasl half a table, and says so in words: the load ends there, no table is at fault.
void copyInto(const QString &target, const QByteArray &bytes)
{
    QFile file(target);
    errno = 0;
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (!opened || file.write(bytes) != bytes.size() || !file.flush()) {
        const int code = errno;
        const QString reason = AtomicFile::reasonText(file.errorString(), code);
        if (opened) {
            // Not file.remove(): it keeps a file whose closing flush failed.
            file.close();
            QFile::remove(target);
        }
        throw TemporaryFolderError(u"无法写入临时文件 "_s + target + u": "_s + reason,
                                   FileCause{target, code, FileCause::Operation::write});
    }
}

// After a listing came out incomplete: the temporary folder's disk is full, or the file reached the
// process's file-size limit. Either way iasl's write failed; it still exits 0.
bool temporarySpaceExhausted(const QString &folder, qint64 writtenBytes)
{
#ifdef Q_OS_UNIX
    constexpr qint64 reserve = 64 * 1024;
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(folder).constData(), &space) == 0 &&
        qint64(space.f_bavail) * qint64(space.f_frsize) < reserve)
        return true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        writtenBytes + reserve >= qint64(limit.rlim_cur))
        return true;
#else
    Q_UNUSED(folder);
    Q_UNUSED(writtenBytes);
#endif
    return false;
}

// nonAsciiCountFunc(data) > 0, stopping at the first such byte (a table's header has one).
bool hasNonAsciiByte(const QByteArray &data)
{
    return std::any_of(data.cbegin(), data.cend(), [](char byte) { return isNonAscii(quint8(byte)); });
}

// The line of a load that failed: a listing that is no UTF-8 (a path in a local code page) gets
// a hint, anything else its error text.
void logFailure(DeferredLog &log, const std::exception &failure)
{
    const QString text = QString::fromUtf8(failure.what());
    if (text.contains(u"Failed to decode data using encoding"_s))
        log.warning(u"注意：路径或文件名尽量不要包含中文或特殊字符,否则可能带来意外问题！"_s);
    else
        log.error(u"发生错误 : "_s + text);
}

} // namespace

int DSDT::nonAsciiCountFunc(const QByteArray &data)
{
    // As iasl tells a binary table from ASL source: bytes above 127 and control bytes other than
    // white space. A small SSDT can be all below 128 (a header, a Scope and a Stall) and is still
    // a table, while a text file has neither.
    return int(std::count_if(data.cbegin(), data.cend(), [](char byte) { return isNonAscii(quint8(byte)); }));
}

std::optional<QString> DSDT::tableSignature(const QString &path, const QString &tableName,
                                            const std::optional<QByteArray> &data) const
{
    DeferredLog log;
    std::optional<QString> signature = tableSignature(path, tableName, data, log);
    log.flush();
    return signature;
}

std::optional<QString> DSDT::tableSignature(const QString &path, const QString &tableName,
                                            const std::optional<QByteArray> &data, DeferredLog &log) const
{
    const QString file = joinedPath(path, tableName);
    if (!QFileInfo::exists(file)) {
        log.debug(u"表不存在: "_s + file);
        return std::nullopt;
    }
    QByteArray head;
    if (data) {
        if (data->size() < 4) {
            log.debug(u"传入数据长度不足 4 字节: "_s + file);
            return std::nullopt;
        }
        head = data->left(4);
    } else {
        FileReader::Result read = FileReader::readHead(file, 4);
        if (!read.ok()) {
            log.error(u"读取签名发生错误: "_s + read.reason + u", 文件路径: "_s + file);
            return std::nullopt;
        }
        head = std::move(read.bytes);
        if (head.size() < 4) {
            log.debug(u"文件内容不足 4 字节: "_s + file);
            return std::nullopt;
        }
    }
    return QString::fromLatin1(head);
}

bool DSDT::tableIsValid(const QString &path, const QString &tableName, bool checkSignature) const
{
    return readValidTable(path, tableName, checkSignature).has_value();
}

std::optional<QByteArray> DSDT::readValidTable(const QString &path, const QString &tableName,
                                               bool checkSignature) const
{
    DeferredLog log;
    std::optional<QByteArray> bytes = _readValidTable(path, tableName, checkSignature, log);
    log.flush();
    return bytes;
}

std::optional<QByteArray> DSDT::_readValidTable(const QString &path, const QString &tableName,
                                                bool checkSignature, DeferredLog &log, QString *refused) const
{
    const QString file = joinedPath(path, tableName);
    FileReader::Result read = FileReader::read(file, FileReader::maxTableBytes);
    if (!read.ok()) {
        // A folder is no table; a FIFO, a device or a file too large for one is named.
        if (refused && read.problem != FileReader::Problem::missing &&
            !(read.problem == FileReader::Problem::notRegular && QFileInfo(file).isDir()))
            *refused = read.reason;
        return std::nullopt;
    }
    if (!_isValidTable(path, tableName, read.bytes, checkSignature, log))
        return std::nullopt;
    return std::move(read.bytes);
}

bool DSDT::_isValidTable(const QString &path, const QString &tableName, const QByteArray &data,
                         bool checkSignature, DeferredLog &log) const
{
    if (data.isEmpty() || !hasNonAsciiByte(data))
        return false;
    if (!checkSignature)
        return true;
    const std::optional<QString> signature = tableSignature(path, tableName, data, log);
    return signature && allowedSignatures.contains(*signature);
}

TableLoadResult DSDT::loadTable(const QString &path, const QStringList &externalTables, bool logProgress)
{
    return commitTableLoad(
        decompileTable(path, externalTables, logProgress, tool ? tool->iasl() : QString(), QDir::tempPath()));
}

TableLoadResult DSDT::commitTableLoad(TableDecompile &&decompiled)
{
    readListings(decompiled);
    decompiled.log.flush();
    if (!decompiled.temporaryFailure.isEmpty())
        throw TemporaryFolderError(decompiled.temporaryFailure);
    for (const QString &name : decompiled.records.keys())
        tables.insert(name, decompiled.records.value(name));
    iaslRuns += decompiled.iaslRuns;
    iaslNanoseconds += decompiled.iaslNanoseconds;
    return TableLoadResult{std::move(decompiled.records), std::move(decompiled.failed)};
}

TableDecompile DSDT::decompileTable(const QString &path, const QStringList &externalTables, bool logProgress,
                                    const QString &compiler, const QString &temporaryRoot,
                                    const QHash<QString, QByteArray> &knownBytes) const
{
    TableDecompile result;
    DeferredLog &log = result.log;
    QStringList &failed = result.failed;
    const auto progress = [logProgress, &log](const QString &line) {
        if (logProgress)
            log.debug(line);
    };

    try {
        // Collect the tables, keeping the bytes read to test them. A table read here has its header
        // checked: a damaged one is not handed to iasl, the others only with their own bytes.
        const QFileInfo given(path);
        QList<std::pair<QString, QByteArray>> collected;
        const auto collect = [&](const QString &file, const QByteArray &bytes) {
            const QString name = QFileInfo(file).fileName();
            TableHeaderCheck header = TableHeader::check(name, bytes);
            if (header.damaged()) {
                log.warning(name + u" 已损坏: "_s + *header.damage + u"，已跳过"_s);
                failed.append(name);
                return;
            }
            for (const QString &warning : std::as_const(header.warnings))
                log.warning(warning);
            collected.append({file, std::move(header.table)});
        };
        if (given.isDir()) {
            const QDir folder(path);
            const QStringList entries =
                folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &entry : entries) {
                QString refused;
                if (std::optional<QByteArray> bytes = _readValidTable(path, entry, true, log, &refused))
                    collect(folder.filePath(entry), *bytes);
                else if (!refused.isEmpty())
                    log.warning(entry + u": "_s + refused + u"，已跳过"_s);
            }
        } else if (given.isFile()) {
            QString refused;
            if (const auto known = knownBytes.constFind(path); known != knownBytes.cend()) {
                // The caller has checked these.
                if (_isValidTable(path, {}, *known, false, log))
                    collected.append({path, *known});
            } else if (std::optional<QByteArray> bytes = _readValidTable(path, {}, false, log, &refused)) {
                collect(path, *bytes);
            } else if (!refused.isEmpty()) {
                log.warning(path + u": "_s + refused);
            }
        } else if (const QString special = FileReader::specialFileReason(path); !special.isEmpty()) {
            // A FIFO or a device is never opened: it would block or never end.
            log.warning(path + u": "_s + special);
            throw AcpiError(path + u": "_s + special);
        } else {
            log.warning(u"无效路径: "_s + path);
            throw AcpiError(u"无效路径: "_s + path);
        }
        const qsizetype damagedCount = failed.size();
        if (collected.isEmpty()) {
            // A damaged table has been named already.
            if (failed.isEmpty())
                log.warning(u"在"_s + path + u" 没有找到有效的.aml 或.dat 文件!"_s);
            return result;
        }

        // A fresh folder, removed with everything in it on every way out (once its listings are read).
        auto work = std::make_shared<QTemporaryDir>(QDir(temporaryRoot).filePath(u"tabrimont-acpi-XXXXXX"_s));
        if (!work->isValid())
            throw TemporaryFolderError(u"无法创建临时文件夹 "_s + temporaryRoot + u": "_s +
                                       AtomicFile::reasonText(work->errorString(), errno));
        const QString temp = work->path();
        const QDir tempDir(temp);

        // The bytes of every file put into the temporary folder, by name.
        QHash<QString, QByteArray> copied;
        for (const auto &[source, bytes] : std::as_const(collected)) {
            const QString name = QFileInfo(source).fileName();
            copyInto(tempDir.filePath(name), bytes);
            copied.insert(name, bytes);
        }

        QStringList externalNames;
        for (const QString &external : externalTables) {
            const QFileInfo info(external);
            if (!info.isFile()) {
                log.warning(u"外部 ACPI 表不存在，已跳过: "_s + external);
                continue;
            }
            const QString target = tempDir.filePath(info.fileName());
            if (!QFileInfo::exists(target)) {
                QByteArray bytes;
                if (const auto known = knownBytes.constFind(external); known != knownBytes.cend()) {
                    bytes = *known;
                } else {
                    FileReader::Result read = FileReader::read(external, FileReader::maxTableBytes);
                    if (!read.ok())
                        throw AcpiError(u"无法读取外部 ACPI 表 "_s + external + u": "_s + read.reason);
                    // Without what may follow the table, which iasl would read as more tables.
                    bytes = TableHeader::check(info.fileName(), read.bytes).table;
                }
                copyInto(target, bytes);
                copied.insert(info.fileName(), bytes);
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
            if (entries.size() >= 2) {
                const auto known = copied.constFind(entry);
                const bool valid = known != copied.cend()
                                       ? _isValidTable(temp, entry, *known, true, log)
                                       : _readValidTable(temp, entry, true, log).has_value();
                if (!valid)
                    continue;
            }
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
            // The copy's first bytes are those already read (a shorter one is looked at on disk,
            // which says so in its own words).
            std::optional<QByteArray> head;
            if (const auto known = copied.constFind(name); known != copied.cend() && known->size() >= 4)
                head = known->left(4);
            const std::optional<QString> signature = tableSignature(temp, name, head, log);
            if (signature && jointSignatures.contains(*signature))
                jointNames.append(name);
            else
                otherNames.append(name);
        }
        const auto runIasl = [&](const QStringList &arguments) {
            QElapsedTimer timer;
            timer.start();
            // Only the exit code counts: what iasl prints is not read.
            RunCommand command;
            command.args = QStringList{compiler} + arguments;
            command.workingDirectory = temp;
            command.discardOutput = true;
            // The same tables must give the same listings, in every load and on every thread.
            command.fixedAddressLayout = true;
            const QStringList outcome = run.run(QList<RunCommand>{command});
            ++result.iaslRuns;
            result.iaslNanoseconds += timer.nsecsElapsed();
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
                            log.warning(u"=> "_s + name + u" 与外部 ACPI 表联合反编译失败！"_s);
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
                                log.warning(u"=> "_s + name + u" 反编译失败！"_s);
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
                            log.error(u"=> "_s + name + u" 反编译失败！"_s);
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

        if (logProgress && failed.size() - damagedCount == names.size())
            log.error(u"反编译失败: ["_s + failed.mid(damagedCount).join(u", "_s) + u"]"_s);

        // The listings wait in the folder to be read; a table without one gets no record.
        for (const QString &name : std::as_const(names)) {
            if (!listed(name))
                continue;
            result.unread.append(name);
            if (const auto known = copied.constFind(name); known != copied.cend())
                result.bytes.insert(name, *known);
        }
        result.folder = std::move(work);
        return result;
    } catch (const TemporaryFolderError &failure) {
        result.temporaryFailure = failure.message();
        result.records = TableStore();
        return result;
    } catch (const std::exception &failure) {
        logFailure(log, failure);
        result.records = TableStore();
        return result;
    }
}

void DSDT::readListings(TableDecompile &decompiled) const
{
    if (!decompiled.folder)
        return;
    const QDir tempDir(decompiled.folder->path());
    try {
        TableStore records;
        for (const QString &name : std::as_const(decompiled.unread)) {
            const auto known = decompiled.bytes.constFind(name);
            const QByteArray raw =
                known != decompiled.bytes.cend()
                    ? *known
                    : FileReader::readWhole(tempDir.filePath(name), FileReader::maxTableBytes);
            const QString listingPath = tempDir.filePath(ListingReader::disassembledName(name));
            QString listing = ListingReader::readListing(listingPath);
            // iasl exits 0 when a write of its listing failed: a listing cut short is no table's fault
            // when the disk is full, and no record in any case.
            const bool joint = jointSignatures.contains(QString::fromLatin1(raw.left(4)));
            if (const std::optional<QString> why = ListingReader::incompleteListing(listing, joint)) {
                if (temporarySpaceExhausted(tempDir.path(), QFileInfo(listingPath).size()))
                    throw TemporaryFolderError(u"无法写入临时文件 "_s + listingPath + u": "_s +
                                                   AtomicFile::reasonForError(ENOSPC),
                                               FileCause{listingPath, ENOSPC, FileCause::Operation::write});
                decompiled.log.warning(u"=> "_s + name + u" 的反编译结果不完整 ("_s + *why + u")，已跳过"_s);
                decompiled.failed.append(name);
                continue;
            }
            auto record = std::make_shared<const AcpiTableRecord>(
                ListingReader::readRecord(name, std::move(listing), raw));
            records.insert(name, std::move(record));
        }
        decompiled.records = std::move(records);
    } catch (const TemporaryFolderError &failure) {
        decompiled.temporaryFailure = failure.message();
        decompiled.records = TableStore();
    } catch (const std::exception &failure) {
        logFailure(decompiled.log, failure);
        decompiled.records = TableStore();
    }
    decompiled.unread.clear();
    decompiled.bytes.clear();
    decompiled.folder.reset();
}
