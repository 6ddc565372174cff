/*
 * Produces an SSDT that gives macOS a working ACPI ambient light sensor. The normal path searches
 * the ACPI tables for an ACPI0008 device: if there is none it emits a fake ALS0, and if there is
 * one it emits an _STA override only when the device needs it. The prebuilt path skips the search
 * and goes straight to the fake. Whichever table results has the same name and is handed to
 * finishTable, so a run yields at most one.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

const QString tableName = u"SSDT-ALS0"_s;
const QString owner = u"SSDT-ALS0.aml"_s;
const QString fakeComment = u"Faked Ambient Light Sensor"_s;

// A sensor at 300 lux with one response point (100 percent at 300), present on macOS only.
QString fakeSensorTable()
{
    // _ALI and the only _ALR point both use 0x012C (300), so the reported reading falls exactly on
    // that point; change the two together.
    const QString sensor = SSDT::aslBlock(u"Device (ALS0)"_s, u"Name (_HID, \"ACPI0008\")\n"
                                                              u"Name (_CID, \"smc-als\")\n"
                                                              u"Name (_ALI, 0x012C)\n"
                                                              u"Name (_ALR, Package (0x01)\n"
                                                              u"{\n"
                                                              u"    Package (0x02)\n"
                                                              u"    {\n"
                                                              u"        0x64,\n"
                                                              u"        0x012C\n"
                                                              u"    }\n"
                                                              u"})\n"_s +
                                                                  SSDT::darwinOnlySta());
    return SSDT::definitionBlock(u"ALS0"_s, u"0x00000000"_s, SSDT::aslBlock(u"Scope (_SB)"_s, sensor));
}

} // namespace

void SSDT::ssdtALS0(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtALS0(); }, [this] { _ssdtALS0Prebuilt(); });
}

void SSDT::_ssdtALS0()
{
    // Must come first, since the search below dereferences dsdt.
    if (!ensureDSDT())
        return;
    Log::debug(u"正在定位 ACPI0008（ALS）设备…"_s);
    QString sensorPath;
    // sensorPath is filled only on a match, so it is meaningful only when table is non-null. If a
    // table lists several sensors, the first one is used.
    const AcpiTableRecordPtr table = _walkTables([this, &sensorPath](const AcpiTableRecordPtr &candidate) {
        const QList<NamespaceEntry> sensors =
            dsdt->getDevicePathsWithId(u"ACPI0008"_s, {u"_HID"_s}, candidate);
        if (sensors.isEmpty())
            return false;
        sensorPath = sensors.constFirst().path;
        return true;
    });

    if (!table) {
        Log::debug(u"未找到 ACPI0008（ALS）设备, 需要仿冒设备…"_s);
        GeneratedTable fake;
        fake.name = tableName;
        fake.source = fakeSensorTable();
        fake.comment = fakeComment;
        fake.replace = false;
        fake.timing = SnippetTiming::beforeWrite;
        finishTable(fake);
        return;
    }

    Log::debug(u"=> 在"_s + table->assembledName + u" 表: "_s + sensorPath + u" 处找到ALS设备!"_s);
    Log::debug(u"=> 不需要仿冒!\n"_s);
    const StaInfo info =
        getStaVar(u"ACPI0008"_s, lastSegment(sensorPath), sensorPath, table, QString(), owner);
    // Without patches there is no rename to XSTA for an override to build on, so the device is
    // left alone.
    if (info.patches.isEmpty()) {
        Log::debug(u"未找到，不需要补丁!\n"_s);
        return;
    }
    if (!staNeedsPatching(info, table)) {
        Log::debug(u"已正确启用_STA,无需补丁！\n"_s);
        return;
    }

    const QString device = cleanPath(sensorPath);
    // An empty staType is treated like MethodObj, so the flag is true for both and false for any
    // other type, such as IntObj.
    const RenamedObject renamed{device, u"XSTA"_s, info.staType.isEmpty() || info.staType == u"MethodObj"_s,
                                u"IntObj"_s};
    GeneratedTable sensor;
    sensor.name = tableName;
    // The source refers to XSTA, a name that comes from the rename in info.patches, so the table
    // and those patches have to be delivered together.
    sensor.source =
        definitionBlock(u"ALS0"_s, u"0x00000000"_s,
                        external(device, u"DeviceObj"_s) + u'\n' + renamed.external() + u"\n\n"_s +
                            guardedScope(device, darwinOverride(u"_STA"_s, renamed, u"0x0F"_s), sensorPath));
    sensor.comment = u"Enables "_s + info.devName + u" for macOS - requires _STA to XSTA rename"_s;
    sensor.patches = info.patches;
    sensor.replace = false;
    sensor.timing = SnippetTiming::beforeWrite;
    finishTable(sensor);
}

void SSDT::_ssdtALS0Prebuilt()
{
    // Only the compiler is checked here, because the fake source is fixed text and needs no DSDT.
    if (!checkIasl())
        return;
    GeneratedTable fake;
    fake.name = tableName;
    fake.source = fakeSensorTable();
    fake.comment = fakeComment;
    fake.prebuilt = true;
    finishTable(fake);
}
