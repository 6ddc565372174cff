/*
 * Tests what the SSDT engine reads out of ACPI tables: where a device is, how its _STA is declared
 * and which rename is offered, what its block holds, and which device is the LPC bridge. Two
 * engines are loaded once in initTestCase and shared by the fixture slots, while slots that need
 * other firmware load an engine of their own. Renames are judged by renameProblem against the raw
 * bytes of the loaded tables, not against stored patterns. Log messages are part of the checked
 * result, so a LogLines object is created ahead of the call whose messages it is to hold.
 */
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestInternals.h"
#include "support/TestPaths.h"

#include "acpi/AmlHex.h"
#include "acpi/DeviceBlock.h"
#include "core/Util.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A text's lines trimmed, blank ones left out: method and field texts keep iasl's layout.
QStringList meaningfulLines(const QString &text)
{
    QStringList lines;
    // Splitting at the line feed leaves a carriage return at the end of a CRLF line; the trim
    // removes it along with the indentation. Spacing inside a line stays, so "    FLD1,   8,"
    // becomes "FLD1,   8,".
    for (const QString &line : text.split(u'\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    return lines;
}

// Puts paths from the engine and paths typed into the test rows into one form, dotted segments,
// before they are compared. A path that cannot be sanitised turns into "?", which equals no
// expected path, so the comparison fails with a visible value.
QString normalisedPath(const QString &path)
{
    return SSDT::sanitizeAcpiPath(path).value_or(QStringList{u"?"_s}).join(u'.');
}

// Offset in the table's bytes of the _STA name that follows the declaring line.
qsizetype staNameOffset(const DSDT &dsdt, const AcpiTableRecordPtr &table, int declaringLine)
{
    // The search starts at the declaring line, so the bytes belong to that declaration. An empty
    // block means that no bytes follow it.
    const HexBlock block = dsdt.findNextHex(declaringLine, table);
    if (block.isEmpty())
        return -1;
    const QString &first = table->lines().at(block.firstLine);
    bool ok = false;
    // The listing puts the table offset of a row's first byte in front of the colon, in
    // hexadecimal: "0A10:" gives 2576. If the text is no number, ok stays false and the loop below
    // does not run.
    const qsizetype start = first.left(first.indexOf(u':')).trimmed().toLongLong(&ok, 16);
    // Two hex digits make one byte, so stepping by 2 keeps the match on byte boundaries. A hit at
    // digit 4 is byte 2 of the block, hence start + 2.
    for (qsizetype i = 0; ok && i + 8 <= block.hex.size(); i += 2) {
        if (block.hex.mid(i, 8) == u"5F535441"_s)
            return start + i / 2;
    }
    // A result of -1 cannot pass in renameProblem, because the offset it is compared with comes
    // from a successful search and is zero or more.
    return -1;
}

// What is wrong with the _STA rename of `info` (found in `table`), or "": it is bound to that
// table, Find occurs exactly once in all loaded tables together (a boot loader applies an entry
// that names no table to every table), and that place is the device's own _STA.
QString renameProblem(const DSDT &dsdt, const StaInfo &info, const AcpiTableRecordPtr &table)
{
    // The order of these checks matters: constFirst() below needs a non-empty list, and the offset
    // check at the end needs a Find that is known to occur in the table.
    if (info.patches.size() != 1)
        return u"patches: "_s + QString::number(info.patches.size());
    const PatchSpec &patch = info.patches.constFirst();
    // Compares the records themselves, not their names, so a rename bound to another table is
    // reported even if the bytes would fit.
    if (patch.table != table)
        return u"the rename is not bound to "_s + table->assembledName;
    if (patch.comment != info.devName + u" _STA to XSTA rename"_s)
        return u"comment: "_s + patch.comment;
    qsizetype name = -1;
    // Looks for the place in Find where swapping the four name bytes, and nothing else, gives
    // Replace. With Find 0A5F53544100, Replace has to be 0A5853544100 and name becomes 1. If a
    // widened Find spans two _STA names, the loop passes over the one that Replace leaves alone.
    for (qsizetype i = 0; i + 8 <= patch.find.size(); i += 2) {
        if (patch.find.mid(i, 8) == u"5F535441"_s &&
            patch.replace == patch.find.left(i) + u"58535441"_s + patch.find.mid(i + 8)) {
            name = i / 2;
            break;
        }
    }
    if (name < 0)
        return u"Find/Replace are no _STA to XSTA rename: "_s + patch.find + u" / "_s + patch.replace;
    const QByteArray find = Util::getHexBytes(patch.find);
    // The count of 1 asks for a single occurrence in the rename's own table. The call for the
    // other tables passes no count, because there one hit is already too many.
    if (!Util::containsSublist(table->raw, find, 1))
        return u"Find does not occur exactly once in "_s + table->assembledName + u": "_s + patch.find;
    // The rename's own table is left out here since its one occurrence was just established; null
    // records are skipped.
    for (const AcpiTableRecordPtr &other : dsdt.tables) {
        if (other && other != table && Util::containsSublist(other->raw, find))
            return u"Find occurs in "_s + other->assembledName + u" too: "_s + patch.find;
    }
    // Two separate sources have to agree: the position of Find in the raw bytes plus the name's
    // offset within it, and the offset read from the listing. A unique Find could still sit on
    // another device's _STA, and this catches that. info.sta must have an entry here.
    const qsizetype at = table->raw.indexOf(find) + name;
    const qsizetype expected = staNameOffset(dsdt, table, info.sta.constFirst().lineIndex);
    if (at != expected)
        return u"the rename hits offset "_s + QString::number(at) + u", the device's _STA is at "_s +
               QString::number(expected);
    return {};
}

} // namespace

// What the engine tells about one device: where it is and how its _STA is declared (with the
// rename made ready), whether that _STA needs a patch, what its block declares, which device is
// the LPC bridge, and whether it has given methods. Fixture tables and the corpus machines, all
// loaded with the real iasl.
class TestDeviceInventory : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;
    // Both engines and the two records are filled in initTestCase and then reused. A slot that
    // loaded more tables into _ssdt would change the outcome of the uniqueness checks in the slots
    // after it.
    std::unique_ptr<SSDT> _ssdt; // DSDT with the _STA variants and the inventory device, and an SSDT
    std::unique_ptr<SSDT> _lpc;  // DSDT with one candidate per LPC rule
    AcpiTableRecordPtr _dsdtRecord;
    AcpiTableRecordPtr _ssdtRecord;

    // Looks the device up by full path, with an empty hardware id and no table. It fits devices
    // placed directly under \_SB.PCI0; EC0, which sits under LPCB, has to be looked up another
    // way.
    StaInfo staOf(const QString &name, const QString &varS = u"STAS"_s)
    {
        return _ssdt->getStaVar(QString(), name, u"\\_SB.PCI0."_s + name, nullptr, varS);
    }

private slots:
    void initTestCase()
    {
        // If a check in initTestCase fails, Qt Test runs none of the test slots, so these can rely
        // on the engines and records without checking them again.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        // Set before the first SSDT object is created. The directory is a member, so it exists
        // until the test object is destroyed.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
        _ssdt = std::make_unique<SSDT>();
        QString error = FixtureTables::loadFixtures(
            *_ssdt->dsdt, u"generators"_s,
            {{u"sta_variants_and_inventory.asl"_s, u"DSDT.aml"_s}, {u"sta_in_ssdt.asl"_s, u"SSDT-1.aml"_s}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        _dsdtRecord = _ssdt->dsdt->getDsdt();
        _ssdtRecord = _ssdt->dsdt->tables.value(u"SSDT-1.aml"_s);
        // tables.value() gives a null record for an unknown name. Checking here keeps the later
        // slots from passing or dereferencing a null pointer.
        QVERIFY(_dsdtRecord && _ssdtRecord);

        _lpc = std::make_unique<SSDT>();
        error =
            FixtureTables::loadFixtures(*_lpc->dsdt, u"generators"_s, {{u"lpc_rules.asl"_s, u"DSDT.aml"_s}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void methodStaReturningPresentOnce()
    {
        // Found by hardware id: the first PNP0C09 device of the DSDT.
        const LogLines log;
        const StaInfo info = _ssdt->getStaVar(u"PNP0C09"_s, u"EC0"_s);
        QVERIFY(info.valid);
        QVERIFY(!info.alreadyRenamed);
        QCOMPARE(info.device.path, u"\\_SB.PCI0.LPCB.EC0"_s);
        QCOMPARE(info.device.kind, u"Device"_s);
        QCOMPARE(info.devName, u"EC0"_s);
        QCOMPARE(info.devHid, u"PNP0C09"_s);
        QCOMPARE(info.root, u"\\_SB"_s);
        QCOMPARE(info.staType, u"MethodObj"_s);
        QVERIFY(!info.hasVar);
        QCOMPARE(info.sta.size(), 1);
        QCOMPARE(info.sta.constFirst().path, u"\\_SB.PCI0.LPCB.EC0._STA"_s);
        // A rename is prepared although the next check finds that this _STA needs no patch: the
        // two answers are independent, and it is up to the caller to combine them.
        QCOMPARE(renameProblem(*_ssdt->dsdt, info, _dsdtRecord), QString());
        QVERIFY(!_ssdt->staNeedsPatching(info, _dsdtRecord));

        const QStringList messages = log.messages();
        // The opening messages are compared as a list to fix their order; the later ones are
        // looked up one by one.
        QCOMPARE(messages.mid(0, 3),
                 (QStringList{u"DEBUG 正在定位 PNP0C09 (EC0) 设备…"_s, u"DEBUG => 找到 \\_SB.PCI0.LPCB.EC0"_s,
                              u"DEBUG => 正在查找验证 _STA…"_s}));
        // The call names no variable, yet the log speaks of STAS: that is the default name
        // searched for.
        QVERIFY(log.has(u"DEBUG"_s, u"=> STAS 变量不存在"_s));
        // Only the start is compared, because the index that follows depends on the layout of the
        // listing.
        QVERIFY(log.hasPrefix(u"DEBUG"_s, u"=> 在索引 "_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 正在生成 _STA 到 XSTA 的重命名"_s));
        // A lookup that succeeds must not log a warning or an error.
        for (const QString &message : messages)
            QVERIFY2(message.startsWith(u"DEBUG "_s), qPrintable(message));
    }

    void staVariants_data()
    {
        // The rename and needsPatching columns vary independently. "name 0x0F" gets a rename but
        // needs no patch, while "block mentions the variable" needs a patch but gets no rename,
        // since hasVar is true.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("varS");
        QTest::addColumn<QString>("staType");
        QTest::addColumn<int>("staEntries");
        QTest::addColumn<bool>("hasVar");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<bool>("needsPatching");
        QTest::newRow("method returning on two branches")
            << u"DEV2"_s << u"STAS"_s << u"MethodObj"_s << 1 << false << true << true;
        QTest::newRow("name 0x0F") << u"DEV3"_s << u"STAS"_s << u"IntObj"_s << 1 << false << true << false;
        // 0x0B differs from 0x0F just in the cleared 0x04 bit, and that is enough to count as
        // needing a patch.
        QTest::newRow("name 0x0B") << u"DEV4"_s << u"STAS"_s << u"IntObj"_s << 1 << false << true << true;
        QTest::newRow("block mentions the variable")
            << u"DEV7"_s << u"STAS"_s << u"MethodObj"_s << 1 << true << false << true;
        // The three DEV7 rows read the same block. Changing the variable name flips hasVar and
        // with it the rename; the type and the need for a patch stay as they are.
        QTest::newRow("no variable to look for")
            << u"DEV7"_s << QString() << u"MethodObj"_s << 1 << false << true << true;
        QTest::newRow("other variable")
            << u"DEV7"_s << u"OSYS"_s << u"MethodObj"_s << 1 << false << true << true;
        QTest::newRow("method inside an If block")
            << u"INVD"_s << u"STAS"_s << u"MethodObj"_s << 1 << false << true << false;
        // The index files the power resource's _STA under the device; it is none of the device's.
        QTest::newRow("only a power resource's")
            << u"DEV8"_s << u"STAS"_s << u"IntObj"_s << 0 << false << false << true;
    }

    void staVariants()
    {
        QFETCH(QString, device);
        QFETCH(QString, varS);
        QFETCH(QString, staType);
        QFETCH(int, staEntries);
        QFETCH(bool, hasVar);
        QFETCH(bool, rename);
        QFETCH(bool, needsPatching);
        const StaInfo info = staOf(device, varS);
        QVERIFY(info.valid);
        QCOMPARE(info.device.path, u"\\_SB.PCI0."_s + device);
        QCOMPARE(info.staType, staType);
        QCOMPARE(info.sta.size(), staEntries);
        QCOMPARE(info.hasVar, hasVar);
        // Where no rename is expected the list has to be empty, so a stray entry fails as well.
        if (rename)
            QCOMPARE(renameProblem(*_ssdt->dsdt, info, _dsdtRecord), QString());
        else
            QVERIFY(info.patches.isEmpty());
        // Created after staOf, so that it holds the messages of staNeedsPatching and not those of
        // the lookup.
        const LogLines log;
        QCOMPARE(_ssdt->staNeedsPatching(info, _dsdtRecord), needsPatching);
        // For a method the message must appear exactly when a patch is needed, so its absence is
        // checked too. The IntObj rows leave it out.
        if (staType == u"MethodObj"_s)
            QCOMPARE(log.has(u"DEBUG"_s, u"=> 存在多个返回语句，或者返回值不是 Return (0x0F)"_s),
                     needsPatching);
    }

    // An _STA already renamed to XSTA gives valid false with alreadyRenamed true. That second flag
    // tells this case from a device that was not found, where both are false. The device's path
    // and name are still filled in, but no _STA entry or patch is.
    void renamedStaStopsTheCaller()
    {
        // Run with a variable and without one, since the outcome must not depend on it. The log is
        // created anew in each round, so messages of the first cannot satisfy the second.
        for (const QString &varS : {u"STAS"_s, QString()}) {
            const LogLines log;
            const StaInfo info = staOf(u"DEV5"_s, varS);
            QVERIFY(!info.valid);
            QVERIFY(info.alreadyRenamed);
            QCOMPARE(info.device.path, u"\\_SB.PCI0.DEV5"_s);
            QCOMPARE(info.devName, u"DEV5"_s);
            QCOMPARE(info.staType, u"MethodObj"_s);
            QVERIFY(info.sta.isEmpty());
            QVERIFY(info.patches.isEmpty());
            QVERIFY(log.has(u"DEBUG"_s, u"=> _STA 已经重命名为 XSTA！跳过其他检查…"_s));
            QVERIFY(log.has(u"DEBUG"_s, u"=> 请禁用DSDT中该设备的 _STA 到 XSTA 的重命名，重启后再试!\n"_s));
            QVERIFY(!_ssdt->staNeedsPatching(info, _dsdtRecord));
        }
    }

    void deviceWithoutSta()
    {
        const LogLines log;
        const StaInfo info = staOf(u"DEV6"_s);
        // valid says that the device was found, not that it declares an _STA.
        QVERIFY(info.valid);
        QVERIFY(info.sta.isEmpty());
        // A device with no _STA reports the same type as one that declares it as a name, so
        // callers have to look at sta, not at staType, to tell whether there is one.
        QCOMPARE(info.staType, u"IntObj"_s);
        QVERIFY(!info.hasVar);
        QVERIFY(info.patches.isEmpty());
        QVERIFY(log.has(u"DEBUG"_s, u"=> 未找到 _STA 方法/名称"_s));
        // Nothing to examine: counted as needing a patch, after an error line.
        QVERIFY(_ssdt->staNeedsPatching(info, _dsdtRecord));
        QVERIFY(log.hasPrefix(u"ERROR"_s, u"处理IntObj类型发生错误: "_s));
    }

    void unknownDeviceGivesOnlyValidFalse()
    {
        LogLines log;
        StaInfo info = _ssdt->getStaVar(u"TABR9999"_s, u"NONE"_s);
        QVERIFY(!info.valid && !info.alreadyRenamed && info.device.path.isEmpty() && info.staType.isEmpty());
        QVERIFY(log.has(u"DEBUG"_s, u"=> 无法定位到任何 TABR9999 设备"_s));
        // Once a path is given, the path decides. The DSDT does have a PNP0C09 device, but the
        // lookup does not fall back to it, and the log names the path instead of the hardware id.
        info = _ssdt->getStaVar(u"PNP0C09"_s, u"NONE"_s, u"\\_SB.PCI0.NONE"_s);
        QVERIFY(!info.valid && !info.alreadyRenamed && info.device.path.isEmpty() && info.devName.isEmpty());
        QVERIFY(log.has(u"DEBUG"_s, u"=> 无法定位 \\_SB.PCI0.NONE"_s));
        // An info that is not valid counts as needing no patch, unlike a found device without an
        // _STA, which counts as needing one.
        QVERIFY(!_ssdt->staNeedsPatching(info, _dsdtRecord));
        // The DSDT's EC is not in the SSDT.
        QVERIFY(!_ssdt->getStaVar(QString(), u"EC0"_s, u"\\_SB.PCI0.LPCB.EC0"_s, _ssdtRecord).valid);
    }

    void staInAnSsdtIsRenamedInThatSsdt()
    {
        // Both SSDT devices have the same _STA bytes as the DSDT's EC: each rename is widened from
        // the SSDT until it occurs once in all tables, and is bound to the SSDT.
        const StaInfo first = _ssdt->getStaVar(u"PNP0C09"_s, u"SEC1"_s, QString(), _ssdtRecord);
        QVERIFY(first.valid);
        QCOMPARE(first.device.path, u"\\_SB.PCI0.SEC1"_s);
        QCOMPARE(first.staType, u"MethodObj"_s);
        QCOMPARE(renameProblem(*_ssdt->dsdt, first, _ssdtRecord), QString());
        // The table passed must be the one the info came from, because the line index in info.sta
        // refers to that table's listing.
        QVERIFY(!_ssdt->staNeedsPatching(first, _ssdtRecord));

        const StaInfo second = _ssdt->getStaVar(QString(), u"SEC2"_s, u"\\_SB.PCI0.SEC2"_s, _ssdtRecord);
        QCOMPARE(renameProblem(*_ssdt->dsdt, second, _ssdtRecord), QString());
        // If both renames had the same Find, it would occur at least twice and neither would be
        // unique.
        QVERIFY(first.patches.constFirst().find != second.patches.constFirst().find);
    }

    void inventoryOfADeviceBlock()
    {
        const DeviceInventory inventory = _ssdt->getDeviceAllInfo(u"\\_SB.PCI0.INVD"_s);
        QVERIFY(inventory.valid);
        QCOMPARE(inventory.device, u"\\_SB.PCI0.INVD"_s);
        // A package value spans lines: only its declaring line is listed, its braces are skipped.
        QCOMPARE(inventory.names, (QStringList{u"Name (_HID, \"TABR0010\")"_s, u"Name (_UID, One)"_s,
                                               u"Name (PKG1,"_s, u"Name (LAST, 0x05)"_s}));
        QCOMPARE(inventory.operationRegions,
                 QStringList{u"OperationRegion (ERAM, SystemMemory, 0xFE000000, 0x0100)"_s});
        // The _STA inside the If block and the child's method are no methods of the device.
        QCOMPARE(inventory.methods.size(), 1);
        QCOMPARE(meaningfulLines(inventory.methods.constFirst()),
                 (QStringList{u"Method (MTH1, 1, Serialized)"_s, u"{"_s, u"If (Arg0)"_s, u"{"_s,
                              u"Return (One)"_s, u"}"_s, u"Return (Zero)"_s, u"}"_s}));
        // The method text is stored without surrounding whitespace, while its inner lines keep
        // their layout, which is why the comparison above trims them.
        QCOMPARE(inventory.methods.constFirst(), inventory.methods.constFirst().trimmed());
        QCOMPARE(inventory.fields.size(), 2);
        QCOMPARE(meaningfulLines(inventory.fields.at(0)),
                 (QStringList{u"Field (ERAM, ByteAcc, NoLock, Preserve)"_s, u"{"_s, u"Offset (0x10),"_s,
                              u"FLD1,   8,"_s, u"FLD2,   16"_s, u"}"_s}));
        QCOMPARE(meaningfulLines(inventory.fields.at(1)).first(), u"Field (ERAM, AnyAcc, Lock, Preserve)"_s);
        QCOMPARE(inventory.devices, QStringList{u"Device (CHLD)"_s});

        // Joins the unit lines of the device's fields in order, without headers and braces: three
        // lines from the first field, then two from the second.
        QCOMPARE(_ssdt->getFieldVarWithPath(u"\\_SB.PCI0.INVD"_s),
                 (QStringList{u"Offset (0x10),"_s, u"FLD1,   8,"_s, u"FLD2,   16"_s, u"Offset (0x40),"_s,
                              u"FLD3,   32"_s}));
    }

    void inventoryOfAnUnknownDevice()
    {
        const LogLines log;
        const DeviceInventory inventory = _ssdt->getDeviceAllInfo(u"\\_SB.PCI0.NONE"_s);
        // Everything except the device name stays at its default. Comparing the whole object also
        // catches a list that was filled although no block was found.
        DeviceInventory expected;
        expected.device = u"\\_SB.PCI0.NONE"_s;
        QCOMPARE(inventory, expected);
        QVERIFY(log.has(u"DEBUG"_s, u"=> 未找到设备 \\_SB.PCI0.NONE 的 Scope"_s));
        QCOMPARE(_ssdt->getFieldVarWithPath(u"\\_SB.PCI0.NONE"_s), QStringList());
    }

    void fieldUnitLinesStopAtAFieldWithoutBraces()
    {
        // The first field mixes CRLF, LF and a blank line, the second has no braces, and the third
        // is well formed but comes after the broken one.
        const QStringList fields{u"Field (A, ByteAcc, NoLock, Preserve)\n{\n    X,   8,\r\n\n    Y,   8\n}"_s,
                                 u"Field (B, ByteAcc, NoLock, Preserve)"_s, u"Field (C)\n{\n    Z,   8\n}"_s};
        // Collecting ends at the field without braces and keeps what it has so far, so Z from the
        // third field does not appear.
        QCOMPARE(DeviceBlock::fieldUnitLines(fields), (QStringList{u"X,   8,"_s, u"Y,   8"_s}));
        // A closing brace ahead of the opening one counts as having no braces. It comes first
        // here, so the good field after it is not reached and the result is empty.
        QCOMPARE(DeviceBlock::fieldUnitLines({u"}{"_s, fields.at(0)}), QStringList());
    }

    void matchingBraceCountsNestedBlocks()
    {
        const QStringList lines{u"Method (A)"_s, u"{"_s, u"If (X) {"_s, u"}"_s, u"}"_s, u"Name (B, 1)"_s};
        QCOMPARE(DeviceBlock::matchingBraceLine(lines, 1), 4);
        QCOMPARE(DeviceBlock::matchingBraceLine(lines, 2), 3);
        // With braces that never close, the last line's index is returned, here 1, not -1.
        QCOMPARE(DeviceBlock::matchingBraceLine({u"{"_s, u"{"_s}, 0), 1);
    }

    void lpcBridgeRules_data()
    {
        // The two flags switch rules off, and the rows show the order of the rest: the embedded
        // controller's parent wins over the common names, and these win over the address. In the
        // last row the controller rule is still on, so skipping the common names changes nothing.
        QTest::addColumn<bool>("skipCommonNames");
        QTest::addColumn<bool>("skipEc");
        QTest::addColumn<QString>("bridge");
        // A bridge found through its embedded controller is logged by path alone; the other two
        // rules add the address.
        QTest::addColumn<QString>("found"); // the log's words after the table name
        QTest::newRow("the embedded controller's parent")
            << false << false << u"\\_SB.PCI0.ISAB"_s << u"\\_SB.PCI0.ISAB"_s;
        QTest::newRow("common names in their order")
            << false << true << u"\\_SB.PCI1.LPC0"_s << u"\\_SB.PCI1.LPC0 (_ADR 0x00010000)"_s;
        QTest::newRow("by address, without _HID")
            << true << true << u"\\_SB.PCI0.XLPC"_s << u"\\_SB.PCI0.XLPC (_ADR 0x001F0000)"_s;
        QTest::newRow("common names skipped")
            << true << false << u"\\_SB.PCI0.ISAB"_s << u"\\_SB.PCI0.ISAB"_s;
    }

    void lpcBridgeRules()
    {
        QFETCH(bool, skipCommonNames);
        QFETCH(bool, skipEc);
        QFETCH(QString, bridge);
        QFETCH(QString, found);
        const LogLines log;
        // An empty result becomes an empty string, so a failure shows both values.
        QCOMPARE(_lpc->getLpcName(skipCommonNames, skipEc).value_or(QString()), bridge);
        // The complete log is compared, so a second rule reporting a find of its own would fail
        // the row.
        QCOMPARE(log.messages(),
                 (QStringList{u"DEBUG 正在定位 LPC(B)/SBRG…"_s, u"DEBUG => 在 DSDT.aml 中找到 "_s + found}));
    }

    // On Intel 0x00140003 holds the CNVi Wi-Fi (CNVW) or, on X299, CAMR, whose names sort before
    // the LPC bridge's; only AMD's FCH has its bridge there. Every rule set names the bridge, and
    // the log its address.
    void lpcBridgeBesideDevicesAtTheFchAddress_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("bridge");
        QTest::addColumn<QString>("address");
        QTest::newRow("CNVW beside LPCB")
            << u"lpc_cnvw_beside_lpcb.asl"_s << u"\\_SB.PCI0.LPCB"_s << u"0x001F0000"_s;
        QTest::newRow("X299 CAMR beside LPC0")
            << u"lpc_x299_camr.asl"_s << u"\\_SB.PC00.LPC0"_s << u"0x001F0000"_s;
        // The opposite case: with no device at 0x001F0000, the one at 0x00140003 has to be
        // accepted as the bridge.
        QTest::newRow("AMD FCH alone")
            << u"lpc_amd_fch_only.asl"_s << u"\\_SB.PCI0.LPC0"_s << u"0x00140003"_s;
    }

    void lpcBridgeBesideDevicesAtTheFchAddress()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QString, bridge);
        QFETCH(QString, address);
        SSDT ssdt;
        const QString error =
            FixtureTables::loadFixtures(*ssdt.dsdt, u"generators"_s, {{fixtureName, u"DSDT.aml"_s}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Goes through the four flag combinations on one engine. Both the bridge and the log line,
        // address included, have to be the same whichever rules are off.
        for (const auto &[skipCommonNames, skipEc] :
             {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
            const LogLines log;
            QCOMPARE(ssdt.getLpcName(skipCommonNames, skipEc).value_or(QString()), bridge);
            QCOMPARE(log.messages(), (QStringList{u"DEBUG 正在定位 LPC(B)/SBRG…"_s,
                                                  u"DEBUG => 在 DSDT.aml 中找到 "_s + bridge + u" (_ADR "_s +
                                                      address + u')'}));
        }
    }

    // The devices the tables add under the LPC bridge land there, never under the device that only
    // shares the FCH's address: the fake EC and a missing HPET (looked up by address alone), PMCR
    // and a missing RTC (the usual rules), checked with acpiexec on macOS.
    void lpcBridgeTakesEveryCallersDevice_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("device"); // the device the table declares, under the bridge
        QTest::addColumn<QString>("staOnDarwin");
        QTest::addColumn<QString>("bystander"); // the device at 0x00140003 on Intel
        const QString present = barInteger(0x0F);
        const QList<std::tuple<QString, QString, QString>> firmware{
            {u"lpc_cnvw_beside_lpcb.asl"_s, u"\\_SB.PCI0.LPCB"_s, u"\\_SB.PCI0.CNVW"_s},
            {u"lpc_x299_camr.asl"_s, u"\\_SB.PC00.LPC0"_s, u"\\_SB.PC00.CAMR"_s},
            {u"lpc_amd_fch_only.asl"_s, u"\\_SB.PCI0.LPC0"_s, QString()}};
        // Each action is paired with each firmware, giving 3 x 4 = 12 rows. PMCR is the one
        // expected to report 0x0B on macOS; the others report 0x0F.
        const QList<std::tuple<QString, QString, QString>> actions{
            {u"SSDT-EC-USBX-DESKTOP"_s, u"EC"_s, present},
            {u"SSDT-HPET"_s, u"HPET"_s, present},
            {u"SSDT-PMC"_s, u"PMCR"_s, barInteger(0x0B)},
            {u"SSDT-RTC0-RANGE"_s, u"RTC0"_s, present}};
        // The first pair expects \_SB.PCI0.LPCB.EC and gives \_SB.PCI0.CNVW.EC as the place where
        // nothing may appear. On the AMD board the device at the FCH address is the bridge itself,
        // so the bystander stays empty instead of turning into ".EC".
        for (const auto &[fixtureName, bridge, bystander] : firmware) {
            for (const auto &[action, device, sta] : actions)
                QTest::addRow("%s %s", qPrintable(fixtureName), qPrintable(action))
                    << fixtureName << action << bridge + u'.' + device << sta
                    << (bystander.isEmpty() ? QString() : bystander + u'.' + device);
        }
    }

    void lpcBridgeTakesEveryCallersDevice()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QString, action);
        QFETCH(QString, device);
        QFETCH(QString, staOnDarwin);
        QFETCH(QString, bystander);
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, IaslFixture::fixturePath(u"generators"_s, fixtureName)}};
        generatorCase.action = action;
        generatorCase.bar.expectedTables = {action + u".aml"_s};
        generatorCase.bar.expectedValues = {{device + u"._STA"_s, staOnDarwin}};
        // The lookup under the bystander has to fail with AE_NOT_FOUND, which proves that the
        // device was not added there as well.
        if (!bystander.isEmpty())
            generatorCase.bar.expectedValues.insert(bystander + u"._STA"_s, u"failed with AE_NOT_FOUND"_s);
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        // Asked for separately, so that a run whose tables were not checked does not pass on ok()
        // alone.
        QVERIFY(run.checked);
        // Cutting the last segment gives the bridge: \_SB.PCI0.LPCB.EC becomes \_SB.PCI0.LPCB. The
        // generated source must open a Scope on exactly that path.
        const QString bridge = device.left(device.lastIndexOf(u'.'));
        const QString source = TestFiles::readText(QDir(run.outputDir).filePath(action + u".dsl"_s));
        QVERIFY2(source.contains(u"Scope ("_s + bridge + u')'), qPrintable(source));
    }

    // A bridge at 0x001F0000 that an SSDT declares still wins over the DSDT's CNVW.
    void lpcBridgeAddressOfAnotherTable()
    {
        SSDT ssdt;
        const IaslTable dsdt = IaslFixture::compileText(
            u"DefinitionBlock (\"\", \"DSDT\", 2, \"TABRI\", \"CNVWONLY\", 1)\n{\n    Device (\\_SB.PCI0)\n  "
            u"  {\n"
            u"        Name (_HID, EisaId (\"PNP0A08\"))\n        Device (CNVW)\n        {\n"
            u"            Name (_ADR, 0x00140003)\n        }\n    }\n}\n"_s);
        const IaslTable ssdtTable = IaslFixture::compileText(
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"LPCB\", 1)\n{\n"
            u"    External (\\_SB.PCI0, DeviceObj)\n    Device (\\_SB.PCI0.LPCB)\n    {\n"
            u"        Name (_ADR, 0x001F0000)\n    }\n}\n"_s,
            u"SSDT-1"_s);
        QVERIFY2(dsdt.ok(), qPrintable(dsdt.error));
        QVERIFY2(ssdtTable.ok(), qPrintable(ssdtTable.error));
        QVERIFY(IaslFixture::storeIn(*ssdt.dsdt, dsdt));
        QVERIFY(IaslFixture::storeIn(*ssdt.dsdt, ssdtTable));
        const LogLines log;
        // With both flags set the address rule decides. 0x001F0000 has to be looked for in all
        // tables before 0x00140003 is accepted; settling each table in turn, DSDT first, would end
        // at CNVW.
        QCOMPARE(ssdt.getLpcName(true, true).value_or(QString()), u"\\_SB.PCI0.LPCB"_s);
        QVERIFY(log.has(u"DEBUG"_s, u"=> 在 SSDT-1.aml 中找到 \\_SB.PCI0.LPCB (_ADR 0x001F0000)"_s));
    }

    void noLpcBridge()
    {
        SSDT ssdt;
        // LPCX sits at 0x001E0000, one device number below 0x001F0000, and the table has no
        // PNP0C09 device, so no rule has a candidate.
        const IaslTable table = IaslFixture::compileText(
            u"DefinitionBlock (\"\", \"DSDT\", 2, \"TABRI\", \"NOLPC\", 1)\n{\n    Device (PCI0)\n    {\n"
            u"        Name (_HID, EisaId (\"PNP0A08\"))\n        Device (LPCX)\n        {\n"
            u"            Name (_ADR, 0x001E0000)\n        }\n    }\n}\n"_s);
        QVERIFY2(table.ok(), qPrintable(table.error));
        QVERIFY(IaslFixture::storeIn(*ssdt.dsdt, table));
        const LogLines log;
        // Having no bridge is reported as an empty optional together with a warning, not as an
        // empty path.
        QVERIFY(!ssdt.getLpcName());
        QVERIFY(log.has(u"WARNING"_s, u"=> 未能找到 LPC(B)！已终止操作！"_s));
    }

    void methodsInTheTables_data()
    {
        // found is true when all the requested methods exist under the device, wherever they are
        // declared: one in the DSDT and one in an SSDT still count together.
        QTest::addColumn<QStringList>("methods");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("one in the DSDT, one in an SSDT")
            << QStringList{u"_STA"_s, u"_DSM"_s} << true
            << QStringList{u"DEBUG => 在 DSDT.aml 中找到 \\_SB.PCI0.DEV2._STA 方法"_s,
                           u"DEBUG => 在 SSDT-1.aml 中找到 \\_SB.PCI0.DEV2._DSM 方法"_s};
        QTest::newRow("some missing")
            << QStringList{u"_DSM"_s, u"_OFF"_s, u"_ON"_s} << false
            << QStringList{u"DEBUG => 在 SSDT-1.aml 中找到 \\_SB.PCI0.DEV2._DSM 方法"_s,
                           u"WARNING 部分方法未找到: _OFF, _ON"_s};
        // The warning about missing methods appears when at least one other was found. If none is
        // there, nothing is logged at all.
        QTest::newRow("none there") << QStringList{u"_OFF"_s, u"_ON"_s} << false << QStringList();
        // A method of the same name elsewhere does not count.
        QTest::newRow("other device's method") << QStringList{u"MTH1"_s} << false << QStringList();
    }

    void methodsInTheTables()
    {
        QFETCH(QStringList, methods);
        QFETCH(bool, found);
        QFETCH(QStringList, messages);
        const LogLines log;
        QCOMPARE(TestInternals::hasMethodInTables(*_ssdt, u"\\_SB.PCI0.DEV2"_s, methods), found);
        QCOMPARE(log.messages(), messages);
    }

    // For every corpus machine: the LPC bridge, where it sits on the PCI bus, and how each
    // embedded controller's _STA is declared, as the corpus README describes them.
    void corpusMachines_data()
    {
        QTest::addColumn<QString>("lpc");
        QTest::addColumn<QString>("lpcPciPath");
        QTest::addColumn<QStringList>("controllers"); // "<path> <none|present|absent|conditional>"
        // An _ADR holds the PCI device number in its high word and the function in its low word:
        // 0x001F0000 is Pci(0x1F,0x0) and 0x00140003 is Pci(0x14,0x3).
        const QString intel = u"PciRoot(0x0)/Pci(0x1F,0x0)"_s;
        const QString amd = u"PciRoot(0x0)/Pci(0x14,0x3)"_s;
        // These two number their PCI root with _UID One.
        const QString amdRootOne = u"PciRoot(0x1)/Pci(0x14,0x3)"_s;
        QTest::newRow("acer-nitro-an515-54-coffeelake")
            << u"_SB.PCI0.LPCB"_s << intel << QStringList{u"_SB.PCI0.LPCB.EC0 none"_s};
        QTest::newRow("apple-macbookpro11-1-haswell")
            << u"_SB.PCI0.LPCB"_s << intel << QStringList{u"_SB.PCI0.LPCB.EC none"_s};
        // No embedded controller: the FCH's LPC bridge by its common name.
        QTest::newRow("asrock-b450m-pro4-ryzen-desktop") << u"_SB.PCI0.SBRG"_s << amd << QStringList();
        // Two controllers on one machine. Their order in the list counts, because the findings are
        // compared as a list in the order they are met.
        QTest::newRow("asus-k3502za-alderlake")
            << u"_SB.PC00.LPCB"_s << intel
            << QStringList{u"_SB.PC00.LPCB.EC0 none"_s, u"_SB.PC00.LPCB.H_EC absent"_s};
        QTest::newRow("asus-x509ja-icelake")
            << u"_SB.PCI0.LPCB"_s << intel
            << QStringList{u"_SB.PCI0.LPCB.EC0 none"_s, u"_SB.PCI0.LPCB.H_EC absent"_s};
        QTest::newRow("dell-xps13-9350-skylake")
            << u"_SB.PCI0.LPCB"_s << intel
            << QStringList{u"_SB.PCI0.LPCB.ECDV present"_s, u"_SB.PCI0.LPCB.H_EC absent"_s};
        QTest::newRow("gigabyte-z390-ud-desktop")
            << u"_SB.PCI0.LPCB"_s << intel << QStringList{u"_SB.PCI0.LPCB.H_EC absent"_s};
        QTest::newRow("hp-elitebook855g7-ryzen-renoir")
            << u"_SB.PCI0.LPCB"_s << amdRootOne << QStringList{u"_SB.PCI0.LPCB.EC0 present"_s};
        QTest::newRow("intel-nuc7i5bnh-minipc")
            << u"_SB.PCI0.LPCB"_s << intel << QStringList{u"_SB.PCI0.LPCB.H_EC conditional"_s};
        QTest::newRow("thinkpad-e495-ryzen-picasso")
            << u"_SB.PCI0.LPC0"_s << amdRootOne << QStringList{u"_SB.PCI0.LPC0.EC0 none"_s};
        QTest::newRow("thinkpad-t480-kabylaker")
            << u"_SB.PCI0.LPCB"_s << intel << QStringList{u"_SB.PCI0.LPCB.EC none"_s};
        QTest::newRow("thinkpad-x230-ivybridge")
            << u"_SB.PCI0.LPC"_s << intel << QStringList{u"_SB.PCI0.LPC.EC none"_s};
        QTest::newRow("hewlett-packard-envy-laptop-13-aq0xxx")
            << u"_SB.PCI0.LPCB"_s << intel << QStringList{u"_SB.PCI0.LPCB.EC0 present"_s};
        QTest::newRow("hewlett-packard-mini-5101")
            << u"_SB.C002.C003"_s << intel << QStringList{u"_SB.C002.C003.C005 present"_s};
        QTest::newRow("lenovo-13w-yoga-82s1")
            << u"_SB.PCI0.LPC0"_s << amdRootOne << QStringList{u"_SB.PCI0.LPC0.EC0 present"_s};
        QTest::newRow("mechrevo-wujie14xa")
            << u"_SB.PCI0.SBRG"_s << amd << QStringList{u"_SB.PCI0.SBRG.EC0 none"_s};
        QTest::newRow("notebook-p15sm-a-sm1-a")
            << u"_SB.PCI0.LPCB"_s << intel << QStringList{u"_SB.PCI0.LPCB.EC none"_s};
    }

    void corpusMachines()
    {
        QFETCH(QString, lpc);
        QFETCH(QString, lpcPciPath);
        QFETCH(QStringList, controllers);
        // The row's tag doubles as the name of the machine to load, so a mistyped tag fails at the
        // next check with that name in the message.
        const QString machine = QString::fromUtf8(QTest::currentDataTag());
        QVERIFY2(FixtureTables::corpusMachines().contains(machine), qPrintable(machine));
        SSDT ssdt;
        const QString error = FixtureTables::loadCorpusMachine(*ssdt.dsdt, machine);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const std::optional<QString> bridge = ssdt.getLpcName();
        // Must come before the dereferences of bridge below.
        QVERIFY(bridge);
        QCOMPARE(normalisedPath(*bridge), lpc);
        // The other rules agree on real firmware: the EC and HPET tables look the bridge up by its
        // address alone.
        QCOMPARE(normalisedPath(ssdt.getLpcName(false, true).value_or(QString())), lpc);
        QCOMPARE(normalisedPath(ssdt.getLpcName(true, true).value_or(QString())), lpc);
        // Kept in a local variable, so the map outlives the entry pointer taken from it.
        const PciPathMap map = ssdt.getDevicePaths().first;
        const PciPathEntry *entry = map.find(*bridge);
        QVERIFY(entry);
        QCOMPARE(entry->path, lpcPciPath);

        QStringList found;
        // Sorting the table names fixes the order in which controllers are found, which the
        // comparison with the expected list relies on.
        for (const QString &name : SSDT::sortedNicely(ssdt.dsdt->tables.keys())) {
            const AcpiTableRecordPtr table = ssdt.dsdt->tables.value(name);
            for (const NamespaceEntry &controller : ssdt.dsdt->getDevicePathsWithHid(u"PNP0C09"_s, table)) {
                // Takes the last segment, so \_SB.PCI0.LPCB.EC0 gives EC0. Without a dot
                // lastIndexOf() returns -1 and the whole path is kept.
                const QString shortName = controller.path.mid(controller.path.lastIndexOf(u'.') + 1);
                const StaInfo info = ssdt.getStaVar(u"PNP0C09"_s, shortName, controller.path, table);
                QVERIFY2(info.valid, qPrintable(controller.path));
                QString finding;
                if (info.sta.isEmpty()) {
                    finding = u"none"_s;
                    QVERIFY(info.patches.isEmpty());
                } else {
                    // An _STA that is declared has to get a rename unique across the machine's
                    // tables, even where the finding below is that it needs no patch.
                    QCOMPARE(renameProblem(*ssdt.dsdt, info, table), QString());
                    const QString block =
                        ssdt.dsdt->getScope(info.sta.constFirst().lineIndex, true, table).join(u'\n');
                    // "present" means that no patch is needed and "absent" that the sole return is
                    // Return (Zero). Anything else is "conditional": a method with both Return
                    // (0x0F) and Return (Zero) has two returns and ends up there.
                    if (!ssdt.staNeedsPatching(info, table))
                        finding = u"present"_s;
                    else if (block.count(u"Return ("_s) == 1 && block.contains(u"Return (Zero)"_s))
                        finding = u"absent"_s;
                    else
                        finding = u"conditional"_s;
                }
                found.append(normalisedPath(controller.path) + u' ' + finding);
            }
        }
        QCOMPARE(found, controllers);
        // Cross-checks the expected values themselves: "_SB.PC00.LPCB.EC0 none" is cut to its path
        // and then to the parent _SB.PC00.LPCB, which must be the row's bridge. Machines without a
        // controller have nothing to check here.
        if (!controllers.isEmpty()) {
            const QString first = controllers.constFirst().section(u' ', 0, 0);
            QCOMPARE(lpc, first.left(first.lastIndexOf(u'.')));
        }
    }
};

// Runs the slots without a GUI application, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestDeviceInventory)
#include "tst_deviceinventory.moc"
