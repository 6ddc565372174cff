#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/PlistParser.h"
#include "core/Log.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

SSDT::OutputScope::OutputScope(SSDT &engine, bool contained) : _engine(engine)
{
    // The outermost scope takes the folder at once: a folder that stays busy stops the operation
    // before it does anything.
    _engine._openOutput(contained, true, nullptr);
}

SSDT::OutputScope::OutputScope(SSDT &engine, const OutputTarget &target, bool contained) : _engine(engine)
{
    _engine._openOutput(contained, true, &target);
}

SSDT::OutputScope::~OutputScope()
{
    if (!_open)
        return;
    try {
        _engine._closeOutput(false);
    } catch (const std::exception &error) {
        // Dropping writes nothing; whatever failed here is only worth a line.
        Log::error(QString::fromUtf8(error.what()));
    }
}

bool SSDT::OutputScope::commit()
{
    _open = false;
    return _engine._closeOutput(true);
}

void SSDT::OutputScope::fail()
{
    if (_open && !_engine._outputLevels.isEmpty())
        _engine._outputLevels.last().failed = true;
}

bool SSDT::OutputScope::failed() const
{
    return _open && !_engine._outputLevels.isEmpty() && _engine._outputLevels.last().failed;
}

void SSDT::_openOutput(bool contained, bool eager, const OutputTarget *target)
{
    OutputLevel level;
    if (!target) {
        level.target = _outputLevels.isEmpty() ? OutputTarget() : _outputLevels.last().target;
    } else {
        // One operation writes one folder: a part of it cannot go elsewhere.
        if (!_outputLevels.isEmpty()) {
            const QString outer = outputPath(_outputLevels.last().target);
            const QString inner = outputPath(*target);
            if (outer != inner)
                throw AcpiError(u"内部错误: 输出文件夹在写入过程中从 "_s + outer + u" 变为 "_s + inner);
        }
        level.target = *target;
    }
    level.files = _output ? _output->savepoint().steps : 0;
    level.snippets = _batchedPlists;
    level.touched = _touchedSnippets;
    level.owners = _snippetOwners;
    level.contained = contained;
    _outputLevels.append(std::move(level));
    _plistBatchDepth = int(_outputLevels.size());
    if (!eager || _output)
        return;
    try {
        (void)output();
    } catch (...) {
        _outputLevels.removeLast();
        _plistBatchDepth = int(_outputLevels.size());
        throw;
    }
}

bool SSDT::_closeOutput(bool keep)
{
    OutputLevel level = _outputLevels.takeLast();
    _plistBatchDepth = int(_outputLevels.size());
    const bool undo = !keep || level.failed;
    if (undo) {
        if (_output)
            _output->rollbackTo({level.files, 0});
        _batchedPlists = std::move(level.snippets);
        _touchedSnippets = std::move(level.touched);
        _snippetOwners = std::move(level.owners);
        if (!level.contained && !_outputLevels.isEmpty())
            _outputLevels.last().failed = true;
    }
    if (!_outputLevels.isEmpty())
        return !undo;

    // The outermost scope: write what it kept, or nothing.
    std::unique_ptr<FolderTransaction> transaction = std::move(_output);
    const PlistDict held = std::exchange(_batchedPlists, PlistDict());
    const QSet<QString> touched = std::exchange(_touchedSnippets, QSet<QString>());
    if (undo || !transaction)
        return !undo;
    try {
        _commitOutput(*transaction, held, touched);
    } catch (...) {
        // The files kept their old entries: who registered what is read again from their records.
        for (qsizetype i = 0; i < held.size(); ++i)
            _snippetOwners.remove(held.keyAt(i));
        throw;
    }
    return true;
}

void SSDT::_commitOutput(FolderTransaction &transaction, const PlistDict &held, const QSet<QString> &touched)
{
    const PlistParser parser;
    QStringList saved;
    QStringList created;
    for (qsizetype i = 0; i < held.size(); ++i) {
        const QString &path = held.keyAt(i);
        const PlistDict &root = held.valueAt(i).toDict();
        if (root.isEmpty() || !touched.contains(path))
            continue;
        if (const std::optional<PlistNoteAt> lost = PlistParser::lostNote(_snippetNotes.value(path), root)) {
            // The user's comment stood beside an entry that went: the file keeps it and its entries,
            // and the other snippet keeps its own, so that the two still agree.
            throw AcpiError(u"无法原样保留 "_s + path + u" 第 "_s + QString::number(lost->line) +
                            u" 行的 "_s + u'"' + lost->markup + u'"' +
                            u" (它所在的条目已被移除或替换)，文件保持不变，本次条目未写入；"
                            u"请删除或移动这条注释后再试"_s);
        }
        const PlistType type =
            QFileInfo(path).fileName() == u"patches_Clover.plist"_s ? PlistType::clover : PlistType::openCore;
        transaction.write(path, parser.plistText(root, [](const QString &why) { Log::error(why); }).toUtf8());
        transaction.write(_snippetOwnersPath(path), _snippetOwnersRecord(type, path, root));
        saved << path;
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            created << path;
    }
    // What the entries were made for, beside them: the EFI the tables were loaded as booted under,
    // or nothing for the bare firmware (an earlier run's record goes).
    if (!saved.isEmpty()) {
        const QString record = QDir(transaction.root()).filePath(ResultsOrigin::recordName);
        if (bootedLoad)
            transaction.write(record, bootedLoad->madeFor.recordBytes());
        else if (transaction.exists(record))
            transaction.remove(record);
    }
    transaction.commit();
    for (const QString &path : std::as_const(created))
        Log::debug(u"创建文件："_s + path);
    for (const QString &path : std::as_const(saved)) {
        Log::debug(u"已成功保存文件到："_s + path);
        Log::debug(QString());
    }
}

FolderTransaction &SSDT::output()
{
    if (_outputLevels.isEmpty())
        throw AcpiError(u"内部错误: 写入输出文件夹时没有打开的输出事务"_s);
    const OutputTarget &target = _outputLevels.last().target;
    const QString folder = outputPath(target);
    if (_output) {
        if (_output->root() != folder)
            throw AcpiError(u"内部错误: 输出文件夹在写入过程中从 "_s + _output->root() + u" 变为 "_s +
                            folder);
        return *_output;
    }
    _output = std::make_unique<FolderTransaction>(folder, target.lockWait);
    return *_output;
}

bool SSDT::outputHolds(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    if (_output && (clean == _output->root() || clean.startsWith(_output->root() + u'/')))
        return _output->exists(clean);
    return QFileInfo::exists(clean) || QFileInfo(clean).isSymLink();
}

void SSDT::removeTableOutput(const QString &name, const std::function<bool(PlistDict &root)> &removeEntries)
{
    OutputScope scope(*this);
    FolderTransaction &transaction = output();
    const QDir folder(transaction.root());
    for (const QString &extension : {u"aml"_s, u"dsl"_s}) {
        const QString file = folder.filePath(name + u'.' + extension);
        if (transaction.exists(file))
            transaction.remove(file);
    }
    for (const PlistType type : {PlistType::openCore, PlistType::clover}) {
        PlistDict *root = nullptr;
        try {
            root = _heldSnippet(type, false);
        } catch (const AcpiError &error) {
            // A snippet that does not read is left as it is; what it says is the next action's stop.
            Log::debug(error.message());
            continue;
        }
        if (root && removeEntries && removeEntries(*root))
            _touchedSnippets.insert(_patchesPlistPath(type));
    }
    scope.commit();
}
