#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

void writeText(const QString &path, const QString &text)
{
    if (const AtomicFile::Result failed = AtomicFile::write(path, text.toUtf8()))
        throw AcpiError(failed->message());
}

// The error count of "Compilation successful. N Errors, ..." (what iasl says under "-f" when it
// wrote the table despite errors); 0 when the line is not there.
int reportedErrorCount(const QString &output)
{
    static const QRegularExpression pattern(u"Compilation successful\\.\\s+(\\d+)\\s+Errors?"_s);
    const QRegularExpressionMatch match = pattern.match(output);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Moves the compiler's output over the table file (an older one is replaced in one step).
void moveReplacing(const QString &from, const QString &to)
{
    if (const AtomicFile::Result failed = AtomicFile::replace(from, to))
        throw AcpiError(u"无法移动编译结果 "_s + QFileInfo(from).fileName() + u": "_s + failed->message());
}

} // namespace

QString SSDT::outputPath() const
{
    return _outputPathIn(config.outputDirectory);
}

QString SSDT::_outputPathIn(const std::optional<QString> &outputDirectory) const
{
    QString base;
    if (outputDirectory && !outputDirectory->isEmpty()) {
        base = *outputDirectory;
    } else {
        try {
            base = Util::defaultOutputDirectory();
        } catch (const std::exception &error) {
            Log::error(QString::fromUtf8(error.what()));
            throw AcpiError(QString::fromUtf8(error.what()));
        }
    }
    QString failure;
    const QString path = Util::checkPath(QDir(base).filePath(outputFolder), [&failure](const QString &error) {
        Log::error(error);
        failure = error;
    });
    // checkPath takes a name with a "." for a file; the output folder is always a folder.
    if (path.isEmpty() || !QDir().mkpath(path) || !QFileInfo(path).isDir()) {
        if (failure.isEmpty()) {
            failure = u"无法创建输出目录: "_s + QDir(base).filePath(outputFolder);
            Log::error(failure);
        }
        throw AcpiError(failure);
    }
    return path;
}

bool SSDT::writeSSDT(const QString &name, const QString &source, int *reportedErrors)
{
    if (reportedErrors)
        *reportedErrors = 0;
    // Table names carry device names users type; they must stay file names in the output folder,
    // and names iasl takes as they stand (it reads a backslash as a folder separator).
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(u'/') ||
        name.contains(u'\\') || name.contains(QChar(u'\0')))
        throw AcpiError(u"无效的表名: "_s + name);
    const bool deleteDsl = config.deleteDsl;
    const bool legacy = config.useLeagcyiAsl;
    const QString folder = outputPath();
    const QDir dir(folder);

    const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const QString stamped = name + u'.' + QString::number(stamp);
    const QString workingSource = dir.filePath(stamped + u".dsl"_s);
    const QString compiledOutput = dir.filePath(stamped + u".aml"_s);
    const QString keptSource = dir.filePath(name + u".dsl"_s);
    const QString tableFile = dir.filePath(name + u".aml"_s);

    QString compiler;
    if (dsdt && dsdt->tool) {
        const ACPITool &tool = *dsdt->tool;
        compiler = legacy ? (tool.useLocal() ? tool.localIaslLegacyPath() : tool.remoteIaslLegacyPath())
                          : tool.iasl();
    }

    // A run killed while it compiled this table left its working files; the folder is this run's
    // now, and a merge would copy a stray ".aml" as a table of its own.
    static const QRegularExpression stampedPart(u"^\\.\\d{10,}\\."_s);
    for (const QString &left : dir.entryList({name + u".*"_s}, QDir::Files | QDir::Hidden)) {
        if (stampedPart.match(QStringView(left).sliced(name.size())).hasMatch() &&
            QFile::remove(dir.filePath(left)))
            Log::debug(u"=> 已删除之前中断的编译留下的 "_s + left);
    }

    writeText(workingSource, source);

    const QString progress = u"正在"_s + (legacy ? u"使用【iasl-legacy旧版编译器】"_s : QString()) +
                             u"编译 "_s + name + u".aml..."_s;
    if (legacy)
        Log::warning(progress);
    else
        Log::debug(progress);

    // iasl runs in the output folder on the bare file name: it reads every backslash of a path as a
    // folder separator, so a folder whose name holds one could not be reached by its path.
    QStringList arguments{compiler};
    if (config.force)
        arguments.append(u"-f"_s);
    const QString sourceName = stamped + u".dsl"_s;
    arguments.append(sourceName.startsWith(u'-') ? u"./"_s + sourceName : sourceName);
    const QStringList outcome = run.run(arguments, folder);
    const QString errorOutput = outcome.value(1);

    const auto cleanUp = [&] {
        if (QFileInfo::exists(workingSource)) {
            if (deleteDsl)
                Log::debug(u"根据设定, 删除 "_s + name + u".dsl 源文件"_s);
            QFile::remove(workingSource);
        }
        // A failed run may still have left its output behind; it is no table. On a full disk iasl
        // also leaves its working files (".pre", ".src"): everything of this stamp goes.
        for (const QString &left : dir.entryList(QDir::Files | QDir::Hidden)) {
            if (left.startsWith(stamped + u'.'))
                QFile::remove(dir.filePath(left));
        }
        if (deleteDsl) {
            if (QFileInfo::exists(keptSource))
                QFile::remove(keptSource);
        } else {
            try {
                writeText(keptSource, source);
            } catch (const AcpiError &error) {
                Log::error(error.message());
            }
        }
    };

    if (outcome.value(2) == u"0"_s) {
        // Under "-f" iasl writes the table and exits 0 despite errors; that is no plain success.
        const int errors = reportedErrorCount(outcome.value(0));
        if (reportedErrors)
            *reportedErrors = errors;
        if (errors > 0) {
            Log::warning(u"编译结果 : "_s + errorOutput);
            Log::warning(u"已强制编译 "_s + name + u".aml, 但 iasl 报告了 "_s + QString::number(errors) +
                         u" 个错误, 生成的表可能无法正常工作!"_s);
        }
        try {
            moveReplacing(compiledOutput, tableFile);
        } catch (...) {
            cleanUp();
            throw;
        }
        // Said once the table is in place: a table that could not be moved there is no success.
        if (errors == 0)
            Log::debug(u"编译 "_s + name + u".aml 成功!"_s);
        cleanUp();
        return true;
    }

    Log::error(u"编译结果 : "_s + errorOutput);
    // iasl names its own working file and the system's text: say which table, and why in words.
    const QString said = outcome.value(0) + u'\n' + errorOutput;
    for (const int code : {ENOSPC, EFBIG}) {
        if (said.contains(QString::fromLocal8Bit(std::strerror(code)))) {
            Log::error(u"无法写入文件 "_s + tableFile + u": "_s + AtomicFile::reasonForError(code));
            break;
        }
    }
    Log::error(u"编译失败!"_s + (legacy ? u" 建议更换新版 iasl 或开启强制编译再试!"_s : QString()));
    // The snippets name this file: an older build of the table must not pass for this one.
    if (QFileInfo::exists(tableFile)) {
        if (QFile::remove(tableFile))
            Log::debug(u"=> 已删除之前生成的 "_s + name + u".aml"_s);
        else
            Log::error(u"=> 无法删除之前生成的 "_s + name + u".aml"_s);
    }
    cleanUp();
    return false;
}
