/*
 * Answers questions about a table's listing by handing its lines, and for pads its raw bytes as
 * well, to helpers that know nothing of the store. Queries that accept an optional record first
 * resolve it through one shared fallback, then either delegate or return an empty result when no
 * table turns up. The remaining methods work only on what the caller passes in.
 */
#include "acpi/DSDT.h"

// The namespace index and hex-line members of the table store; the work is in NamespaceIndex
// and AmlHex, which take the listing lines and bytes directly.

AcpiTableRecordPtr DSDT::_tableOrDsdt(const AcpiTableRecordPtr &table) const
{
    // The fallback may be null as well, so callers test the result before touching its lines.
    return table ? table : getTableWithSignature();
}

QList<NamespaceEntry> DSDT::getPaths(const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    return record ? NamespaceIndex::getPaths(record->lines()) : QList<NamespaceEntry>();
}

QList<NamespaceEntry> DSDT::getPaths(const AcpiTableRecord &table)
{
    return NamespaceIndex::getPaths(table.lines());
}

QList<ScopeLineEntry> DSDT::getScopes(const AcpiTableRecord &table)
{
    return NamespaceIndex::getScopes(table.lines());
}

QList<ScopeLineEntry> DSDT::getScopes(const AcpiTableRecordPtr &table)
{
    // Unlike getPaths(), a null record gives an empty list here and does not fall back to another
    // table.
    return table ? NamespaceIndex::getScopes(table->lines()) : QList<ScopeLineEntry>();
}

QString DSDT::detectNameType(const QString &nameLine)
{
    return NamespaceIndex::detectNameType(nameLine);
}

QString DSDT::detectNameType(const QStringList &lines, int lineIndex)
{
    return NamespaceIndex::detectNameType(lines, lineIndex);
}

QStringList DSDT::_extractIdTypes(const QStringList &idNames)
{
    return NamespaceIndex::extractIdTypes(idNames);
}

bool DSDT::exists(const QString &folder, const QString &name)
{
    return NamespaceIndex::exists(folder, name);
}

std::pair<QString, int> DSDT::getHexStartingAt(int line, const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    // Without a table the index is -1, which no line can have, since lines count from 0.
    return record ? AmlHex::getHexStartingAt(record->lines(), line) : std::pair<QString, int>(QString(), -1);
}

std::pair<QString, int> DSDT::getHexEndingAt(int line, const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    return record ? AmlHex::getHexEndingAt(record->lines(), line) : std::pair<QString, int>(QString(), -1);
}

HexBlock DSDT::findNextHex(int line, const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    return record ? AmlHex::findNextHex(record->lines(), line) : HexBlock();
}

HexBlock DSDT::findPreviousHex(int line, const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    return record ? AmlHex::findPreviousHex(record->lines(), line) : HexBlock();
}

UniquePad DSDT::getUniquePad(const QString &hex, std::optional<bool> forward, int line,
                             const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    // Lines and raw bytes must come from the same resolved record, or the pad would be matched
    // against another table's bytes.
    return record ? AmlHex::getUniquePad(record->lines(), record->raw, hex, forward, line) : UniquePad();
}

UniquePad DSDT::getShortestUniquePad(const QString &hex, int line, const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    return record ? AmlHex::getShortestUniquePad(record->lines(), record->raw, hex, line) : UniquePad();
}
