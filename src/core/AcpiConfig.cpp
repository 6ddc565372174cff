/*
 * Supplies the option record's copy-and-change step, the fixed tables behind the backlight and
 * _OSI choices, and small label and lookup helpers. The functions do not call each other and share
 * no changeable state: the tables and the marker list are function-local statics, built on first
 * use and constant afterwards. An option changes by filling an AcpiConfigChanges and keeping the
 * record that copyWith returns.
 */
#include "core/AcpiConfig.h"

using namespace Qt::StringLiterals;

QString acpiMatchModeValue(ACPIMatchMode mode)
{
    // Without a default case, compilers can warn when a new enumerator has no label; a value
    // outside the enum ends in the empty string below.
    switch (mode) {
    case ACPIMatchMode::leastStrict:
        return u"最宽松"_s;
    case ACPIMatchMode::lengthOnly:
        return u"仅长度"_s;
    case ACPIMatchMode::tableIDsAndLength:
        return u"表ID和长度,禁用标准化头部"_s;
    case ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders:
        return u"表ID和长度,启用标准化头部"_s;
    }
    return {};
}

QString plistTypeValue(PlistType type)
{
    switch (type) {
    case PlistType::openCore:
        return u"OpenCore"_s;
    case PlistType::clover:
        return u"Clover"_s;
    case PlistType::unknown:
        return u"未知"_s;
    }
    return {};
}

AcpiConfig AcpiConfig::copyWith(const AcpiConfigChanges &changes) const
{
    // Each test asks whether a value is present, not whether it is true, so a change holding force
    // = false does switch force off. An absent directory means "keep", so a path once set can be
    // replaced here but not unset.
    AcpiConfig next = *this;
    if (changes.useLocaliAsl)
        next.useLocaliAsl = *changes.useLocaliAsl;
    if (changes.deleteDsl)
        next.deleteDsl = *changes.deleteDsl;
    if (changes.useLeagcyiAsl)
        next.useLeagcyiAsl = *changes.useLeagcyiAsl;
    if (changes.force)
        next.force = *changes.force;
    if (changes.overwriteEFI)
        next.overwriteEFI = *changes.overwriteEFI;
    if (changes.acpiMatchMode)
        next.acpiMatchMode = *changes.acpiMatchMode;
    if (changes.withoutInjectedTables)
        next.withoutInjectedTables = *changes.withoutInjectedTables;
    if (changes.loadAsBooted)
        next.loadAsBooted = *changes.loadAsBooted;
    if (changes.outputDirectory)
        next.outputDirectory = *changes.outputDirectory;
    if (changes.acpiDirectory)
        next.acpiDirectory = *changes.acpiDirectory;
    return next;
}

const QList<PnlfUidRow> &PNLFUIDs()
{
    // Rows 17 and 18 share a label and differ only in uid and pwmMax (0x07A1 and 0x1499), so tell
    // rows apart by uid. Row 99 has an empty pwmMax, which must be checked before it is parsed as
    // a number.
    static const QList<PnlfUidRow> rows = {
        {14, u"Intel第1代Arrandale,第2代Sandy Bridge,第3代Ivy Bridge"_s, u"0x0710"_s},
        {15, u"Intel第4代Haswell,第5代Broadwell"_s, u"0x0AD9"_s},
        {16, u"Intel第6代Skylake,第7代Kaby Lake, 某些第4代Haswell"_s, u"0x056C"_s},
        {17, u"自定义亮度,通常用于一些非标准设备或特殊需求设置"_s, u"0x07A1"_s},
        {18, u"自定义亮度,通常用于一些非标准设备或特殊需求设置"_s, u"0x1499"_s},
        {19, u"Intel第8代CoffeeLake ~ 10代,以及AMD笔记本"_s, u"0xFFFF"_s},
        {99, u"其他（需要自定义 applbkl-name / applbkl-data 设备属性）,可能不受支持"_s, QString()},
    };
    return rows;
}

const QList<QPair<QString, QString>> &osiStrings()
{
    // The label comes first, the answer second: "Windows 10, version 1809" gives "Windows 2018.2".
    static const QList<QPair<QString, QString>> rows = {
        {u"Windows 2000"_s, u"Windows 2000"_s},
        {u"Windows XP"_s, u"Windows 2001"_s},
        {u"Windows XP SP1"_s, u"Windows 2001 SP1"_s},
        {u"Windows Server 2003"_s, u"Windows 2001.1"_s},
        {u"Windows XP SP2"_s, u"Windows 2001 SP2"_s},
        {u"Windows Server 2003 SP1"_s, u"Windows 2001.1 SP1"_s},
        {u"Windows Vista"_s, u"Windows 2006"_s},
        {u"Windows Vista SP1"_s, u"Windows 2006 SP1"_s},
        {u"Windows Server 2008"_s, u"Windows 2006.1"_s},
        {u"Windows 7, Win Server 2008 R2"_s, u"Windows 2009"_s},
        {u"Windows 8, Win Server 2012"_s, u"Windows 2012"_s},
        {u"Windows 8.1"_s, u"Windows 2013"_s},
        {u"Windows 10"_s, u"Windows 2015"_s},
        {u"Windows 10, version 1607"_s, u"Windows 2016"_s},
        {u"Windows 10, version 1703"_s, u"Windows 2017"_s},
        {u"Windows 10, version 1709"_s, u"Windows 2017.2"_s},
        {u"Windows 10, version 1803"_s, u"Windows 2018"_s},
        {u"Windows 10, version 1809"_s, u"Windows 2018.2"_s},
        {u"Windows 10, version 1903"_s, u"Windows 2019"_s},
        {u"Windows 10, version 2004"_s, u"Windows 2020"_s},
        {u"Windows 11"_s, u"Windows 2021"_s},
        {u"Windows 11, version 22H2"_s, u"Windows 2022"_s},
    };
    return rows;
}

QString mapName(const QVariantMap &map)
{
    const auto it = map.constFind(u"name"_s);
    // The end test must come first, since an end iterator may not be dereferenced.
    if (it == map.constEnd() || !it->isValid() || it->isNull())
        return {};
    return it->toString();
}

bool containsAny(const QString &text)
{
    // Matching is by case-sensitive substring: "IPIC" already matches through "PIC", but "TIMR"
    // does not contain "TMR" and needs its own entry.
    static const QStringList markers = {u"PIC"_s,  u"IPIC"_s, u"TMR"_s,     u"TIMR"_s,    u"RTC"_s,
                                        u"RTC0"_s, u"RTC1"_s, u"PNP0000"_s, u"PNP0100"_s, u"PNP0B00"_s};
    for (const QString &marker : markers) {
        if (text.contains(marker))
            return true;
    }
    return false;
}
