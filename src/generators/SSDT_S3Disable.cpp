#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

const QString s3TableName = u"SSDT-S3-Disable"_s;

// The name segment of _S3 is "_S3_": renamed wherever it stands, it leaves no _S3 for macOS.
PatchSpec s3Rename()
{
    PatchSpec patch;
    patch.comment = SSDT::renameComment(u"_S3"_s, u"XS3"_s, s3TableName);
    patch.find = u"5F53335F"_s;
    patch.replace = u"5853335F"_s;
    return patch;
}

// _S3 declared again off macOS only; on macOS there is none, so it offers no S3 sleep. Firmware
// may declare its _S3 only where a flag of its own says S3 exists: without it there is no XS3 to
// answer with, and the table declares nothing, leaving such a machine as it was.
QString s3Table(bool firmwareMethod, const QString &darwinBody)
{
    const QString s3 = SSDT::aslBlock(u"Method (_S3, 0, NotSerialized)"_s,
                                      u"Return ("_s + (firmwareMethod ? u"XS3 ()"_s : u"XS3"_s) + u')');
    const QString external = SSDT::external(u"XS3"_s, firmwareMethod ? u"MethodObj"_s : u"IntObj"_s);
    const QString body =
        SSDT::aslBlock(u"If (_OSI (\"Darwin\"))"_s, darwinBody) + u'\n' + SSDT::aslBlock(u"Else"_s, s3);
    return SSDT::definitionBlock(u"S3-OFF"_s, u"0"_s,
                                 external + u"\n\n"_s + SSDT::aslBlock(u"If (CondRefOf (XS3))"_s, body));
}

} // namespace

void SSDT::ssdtS3Disable(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtS3Disable(); }, [this] { _ssdtS3DisablePrebuilt(); });
}

void SSDT::_ssdtS3Disable()
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在检查是否存在 _S3..."_s);
    std::optional<bool> firmwareMethod;
    _walkTables([this, &firmwareMethod](const AcpiTableRecordPtr &table) {
        const QList<NamespaceEntry> names = dsdt->getPathOfType(u"_S3"_s, u"Name"_s, table);
        if (!names.isEmpty()) {
            Log::debug(u"=> 已在 "_s + names.constFirst().path + u" 找到 Name _S3!"_s);
            firmwareMethod = false;
            return true;
        }
        const QList<NamespaceEntry> methods = dsdt->getPathOfType(u"_S3"_s, u"Method"_s, table);
        if (!methods.isEmpty()) {
            Log::debug(u"=> 已在 "_s + methods.constFirst().path + u" 找到 Method _S3!"_s);
            firmwareMethod = true;
            return true;
        }
        Log::debug(u"=> 未找到 Name或Method _S3"_s);
        return false;
    });
    if (!firmwareMethod) {
        Log::warning(u"=> 未找到 Name 或 Method _S3,当前配置不支持S3睡眠! 已终止操作!"_s);
        return;
    }

    GeneratedTable table;
    table.name = s3TableName;
    table.source = s3Table(*firmwareMethod, {});
    table.comment = u"Disable S3 System State for macOS"_s + requiresRename(u"_S3"_s, u"XS3"_s);
    table.patches = {s3Rename()};
    table.prebuilt = true;
    finishTable(table);
}

void SSDT::_ssdtS3DisablePrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = s3TableName;
    // Written for a firmware method; a call without arguments is the bare name in AML, so it
    // reads a Name _S3 just the same.
    table.source = s3Table(true, u"//"_s);
    table.comment = u"Disable S3 Sleep Method for Darwin"_s;
    table.patches = {s3Rename()};
    table.prebuilt = true;
    finishTable(table);
}
