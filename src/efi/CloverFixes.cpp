#include "efi/CloverFixes.h"

#include "efi/LoaderSchema.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// The DSDT fixes of Clover that one of our tables repeats, and that table.
const QList<std::pair<QString, QStringList>> &dsdtFixes()
{
    static const QList<std::pair<QString, QStringList>> fixes{
        {u"AddDTGP"_s, {u"SSDT-DTGP"_s}},
        {u"AddPNLF"_s, {u"SSDT-PNLF"_s}},
        {u"AddMCHC"_s, {u"SSDT-SBUS-MCHC"_s}},
        // BUS0 and DVL0 below SBUS, which SSDT-SBUS-MCHC declares too.
        {u"FixSBUS"_s, {u"SSDT-SBUS-MCHC"_s}},
        {u"AddIMEI"_s, {u"SSDT-IMEI"_s}},
        {u"FixHPET"_s, {u"SSDT-HPET"_s}},
        {u"FixRTC"_s, {u"SSDT-RTC0-RANGE"_s}},
        {u"FixShutdown"_s, {u"SSDT-FixShutdown"_s}},
        {u"FixDarwin"_s, {u"SSDT-XOSI"_s}},
        {u"FixDarwin7"_s, {u"SSDT-XOSI"_s}},
    };
    return fixes;
}

const QStringList &pluginTables()
{
    static const QStringList tables{u"SSDT-PLUG"_s, u"SSDT-PLUG-ALT"_s};
    return tables;
}

// The fix a key names: its name alone or with the old bit suffix ("FixHPET_0010"); "" for a key
// Clover does not read as one (commented out with "#" or "?", misspelt).
QString fixOf(const QString &key)
{
    static const QRegularExpression pattern(u"^([A-Za-z0-9]+)(?:_[0-9A-Fa-f]+)?\\z"_s);
    const QRegularExpressionMatch match = pattern.match(key);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QList<CloverFixes::Fix> CloverFixes::of(const PlistDict &root)
{
    QList<Fix> fixes;
    using LoaderSchema::Section;
    const PlistValue *generate = LoaderSchema::find(root, Section::ssdtGenerate);
    if (generate) {
        // Generate = true switches on every generator, the plug-in type among them.
        if (generate->isDict()) {
            const PlistValue plugin = generate->toDict().value(u"PluginType"_s);
            if (LoaderSchema::cloverSwitch(plugin))
                fixes.append({LoaderSchema::name(Section::ssdtGenerate) + u"/PluginType"_s, pluginTables()});
        } else if (LoaderSchema::cloverSwitch(*generate)) {
            fixes.append({LoaderSchema::name(Section::ssdtGenerate), pluginTables()});
        }
    }
    const PlistValue *dsdtFixesValue = LoaderSchema::find(root, Section::dsdtFixes);
    if (!dsdtFixesValue || !dsdtFixesValue->isDict())
        return fixes;
    const PlistDict &keys = dsdtFixesValue->toDict();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (!LoaderSchema::cloverSwitch(keys.valueAt(i)))
            continue;
        const QString fix = fixOf(keys.keyAt(i));
        for (const auto &[name, tables] : dsdtFixes()) {
            if (fix.compare(name, Qt::CaseInsensitive) == 0)
                fixes.append({LoaderSchema::name(Section::dsdtFixes) + u'/' + keys.keyAt(i), tables});
        }
    }
    return fixes;
}

QStringList CloverFixes::keysFor(const QList<Fix> &fixes, const QString &fileName)
{
    QString stem = fileName;
    if (stem.endsWith(u".aml"_s, Qt::CaseInsensitive))
        stem.chop(4);
    QStringList keys;
    for (const Fix &fix : fixes) {
        if (fix.tables.contains(stem, Qt::CaseInsensitive))
            keys << fix.key;
    }
    return keys;
}
