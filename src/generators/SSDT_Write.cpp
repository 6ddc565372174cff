#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/TableHeader.h"
#include "core/AtomicFile.h"
#include "core/FileReader.h"
#include "core/Log.h"
#include "core/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The error count of "Compilation successful. N Errors, ..." (what iasl says under "-f" when it
// wrote the table despite errors); 0 when the line is not there.
int reportedErrorCount(const QString &output)
{
    static const QRegularExpression pattern(u"Compilation successful\\.\\s+(\\d+)\\s+Errors?"_s);
    const QRegularExpressionMatch match = pattern.match(output);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The signature the source gives its table: the DefinitionBlock's of ASL, the Signature field's of
// a data-table listing (the APIC and DMAR replacements); empty when it names none.
QString declaredSignature(const QString &source)
{
    static const QRegularExpression definitionBlock(
        u"DefinitionBlock\\s*\\(\\s*\"[^\"]*\"\\s*,\\s*\"([^\"]{4})\""_s);
    static const QRegularExpression signatureField(
        u"^\\s*(?:\\[[^\\]]*\\]\\s*)?Signature\\s*:\\s*\"([^\"]{4})\""_s,
        QRegularExpression::MultilineOption);
    if (const QRegularExpressionMatch match = definitionBlock.match(source); match.hasMatch())
        return match.captured(1);
    if (const QRegularExpressionMatch match = signatureField.match(source); match.hasMatch())
        return match.captured(1);
    return {};
}

// What iasl said of a compile, for the log: its errors and warnings (standard error), then its
// closing lines (standard output, without the banner), with its working file names given as the
// table's own ("SSDT-PLUG.33.dsl", ".src", ".pre" as "SSDT-PLUG.dsl", ".aml" as "SSDT-PLUG.aml"):
// the user never meets those files.
QString compilerSaid(const QStringList &outcome, const QString &stamped, const QString &name)
{
    static const QRegularExpression closing(
        u"^\\s*(Compilation |No AML files|Input file:|Compiler aborting)"_s);
    QStringList said{outcome.value(1).trimmed()};
    for (const QString &line : outcome.value(0).split(u'\n')) {
        if (closing.match(line).hasMatch())
            said << line.trimmed();
    }
    said.removeAll(QString());
    const QString working = QRegularExpression::escape(stamped);
    QString text = said.join(u'\n');
    text.replace(QRegularExpression(working + u"\\.aml\\b"_s, QRegularExpression::CaseInsensitiveOption),
                 name + u".aml"_s);
    text.replace(QRegularExpression(working + u"\\.[A-Za-z]+\\b"_s), name + u".dsl"_s);
    return text;
}

// 0 or the errno of the failed step.
int writeWorkingFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return errno != 0 ? errno : EIO;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const int code = errno != 0 ? errno : EIO;
        file.close();
        file.remove();
        return code;
    }
    file.close();
    return 0;
}

} // namespace

QString SSDT::outputPath() const
{
    return outputPath(_outputLevels.isEmpty() ? OutputTarget() : _outputLevels.last().target);
}

QString SSDT::outputPath(const OutputTarget &target) const
{
    const std::optional<QString> &outputDirectory =
        target.outputDirectory ? target.outputDirectory : config.outputDirectory;
    QString base;
    try {
        if (outputDirectory && !outputDirectory->isEmpty())
            base = *outputDirectory;
        else
            base = Util::defaultOutputDirectory();
        // A relative output directory is the desktop's, never the working directory's.
        if (!QDir::isAbsolutePath(base))
            base = Util::getDesktopDirectory() + u'/' + base;
    } catch (const std::exception &error) {
        Log::error(QString::fromUtf8(error.what()));
        throw AcpiError(QString::fromUtf8(error.what()));
    }
    return QDir::cleanPath(base + u'/' + target.folder);
}

bool SSDT::writeSSDT(const QString &name, const QString &source, int *reportedErrors)
{
    if (reportedErrors)
        *reportedErrors = 0;
    // Table names carry device names users type; they must stay file names in the output folder,
    // and names iasl takes as they stand (it reads a backslash as a folder separator).
    if (!Util::isPlainName(name))
        throw AcpiError(u"无效的表名: "_s + name);
    const bool deleteDsl = config.deleteDsl;
    const bool legacy = config.useLeagcyiAsl;

    // The table and its kept source reach the folder with the rest of the operation or not at all.
    OutputScope scope(*this);
    FolderTransaction &transaction = output();
    const QDir dir(transaction.root());
    const QString keptSource = dir.filePath(name + u".dsl"_s);
    const QString tableFile = dir.filePath(name + u".aml"_s);
    // iasl works in the staging folder, on the output folder's file system; a killed compile's
    // files go with that folder. The number keeps two compiles of one table in a batch apart.
    const QString work = transaction.stagingFolder();
    const QString stamped = name + u'.' + QString::number(++_compiles);
    const QString sourceName = stamped + u".dsl"_s;
    const QString compiledOutput = QDir(work).filePath(stamped + u".aml"_s);

    QString compiler;
    if (dsdt && dsdt->tool) {
        const ACPITool &tool = *dsdt->tool;
        compiler = legacy ? (tool.useLocal() ? tool.localIaslLegacyPath() : tool.remoteIaslLegacyPath())
                          : tool.iasl();
    }

    // Working files an older build of the program left in the output folder when it was killed
    // while compiling this table: a stray ".aml" there could pass for a table.
    static const QRegularExpression stampedPart(u"^\\.\\d{10,}\\."_s);
    for (const QString &left : dir.entryList({name + u".*"_s}, QDir::Files | QDir::Hidden)) {
        if (stampedPart.match(QStringView(left).sliced(name.size())).hasMatch()) {
            transaction.remove(dir.filePath(left));
            Log::debug(u"=> 已删除之前中断的编译留下的 "_s + left);
        }
    }

    if (const int code = writeWorkingFile(QDir(work).filePath(sourceName), source.toUtf8()))
        throw AcpiError(u"无法写入文件 "_s + keptSource + u": "_s + AtomicFile::reasonForError(code),
                        FileCause{keptSource, code, FileCause::Operation::write});

    const QString progress = u"正在"_s + (legacy ? u"使用【iasl-legacy旧版编译器】"_s : QString()) +
                             u"编译 "_s + name + u".aml..."_s;
    if (legacy)
        Log::warning(progress);
    else
        Log::debug(progress);

    // iasl runs in its folder on the bare file name: it reads every backslash of a path as a folder
    // separator, so a folder whose name holds one could not be reached by its path.
    QStringList arguments{compiler};
    if (config.force)
        arguments.append(u"-f"_s);
    arguments.append(sourceName.startsWith(u'-') ? u"./"_s + sourceName : sourceName);
    const QStringList outcome = run.run(arguments, work);
    const QString errorOutput = compilerSaid(outcome, stamped, name);

    // What iasl leaves beside its output (the source, ".pre", ".src" on a full disk) is no table.
    for (const QString &left : QDir(work).entryList({stamped + u".*"_s}, QDir::Files | QDir::Hidden)) {
        if (QDir(work).filePath(left) != compiledOutput)
            QFile::remove(QDir(work).filePath(left));
    }
    if (deleteDsl)
        Log::debug(u"根据设定, 删除 "_s + name + u".dsl 源文件"_s);

    if (outcome.value(2) == u"0"_s && QFileInfo(compiledOutput).isFile()) {
        // iasl reports a table as made whose writes the disk lost (cut short, or without the
        // checksum it wrote last); such a file must never pass for the table.
        const FileReader::Result compiled = FileReader::read(compiledOutput, FileReader::maxTableBytes);
        const std::optional<QString> damage =
            compiled.ok() ? TableHeader::compiledDamage(compiled.bytes, declaredSignature(source))
                          : std::optional<QString>(u"无法读取: "_s + compiled.reason);
        if (damage) {
            // What iasl said of it ("Internal compiler error" for a table cut short) comes first.
            if (!outcome.value(1).trimmed().isEmpty())
                Log::warning(u"编译结果 : "_s + errorOutput);
            Log::error(u"iasl 写出的 "_s + name + u".aml 已损坏: "_s + *damage +
                       u"；该表未被采用，请检查输出目录所在的磁盘后重试"_s);
            Log::error(u"编译失败!"_s + (legacy ? u" 建议更换新版 iasl 或开启强制编译再试!"_s : QString()));
            scope.fail();
            return false;
        }
        // Under "-f" iasl writes the table and exits 0 despite errors; that is no plain success.
        const int errors = reportedErrorCount(outcome.value(0));
        if (reportedErrors)
            *reportedErrors = errors;
        if (errors > 0) {
            Log::warning(u"编译结果 : "_s + errorOutput);
            Log::warning(u"已强制编译 "_s + name + u".aml, 但 iasl 报告了 "_s + QString::number(errors) +
                         u" 个错误, 生成的表可能无法正常工作!"_s);
        }
        transaction.adopt(tableFile, compiledOutput);
        if (deleteDsl) {
            if (transaction.exists(keptSource))
                transaction.remove(keptSource);
        } else {
            transaction.write(keptSource, source.toUtf8());
        }
        if (errors == 0)
            Log::debug(u"编译 "_s + name + u".aml 成功!"_s);
        scope.commit();
        return true;
    }

    Log::error(u"编译结果 : "_s + errorOutput);
    // iasl names its own working file and the system's text: say which table, and why in words.
    const QString said = outcome.value(0) + u'\n' + outcome.value(1);
    for (const int code : {ENOSPC, EFBIG}) {
        if (said.contains(QString::fromLocal8Bit(std::strerror(code)))) {
            Log::error(u"无法写入文件 "_s + tableFile + u": "_s + AtomicFile::reasonForError(code));
            break;
        }
    }
    Log::error(u"编译失败!"_s + (legacy ? u" 建议更换新版 iasl 或开启强制编译再试!"_s : QString()));
    // Nothing of this compile reaches the folder: a table file from an earlier run and its
    // entries stay as they were.
    scope.fail();
    return false;
}
