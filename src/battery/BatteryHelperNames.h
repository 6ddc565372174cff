#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The names of the byte-access methods a battery table declares: the integer assembler at the
// root, and in each scope of a wide field the buffer read and write methods with the one-byte
// methods they call, for EmbeddedControl and SystemMemory regions. Firmware may use a default name
// for a method of its own (a WMI method WMCB, an EC mailbox reader RECB): each default then gives
// way to a name that nothing in the loaded tables declares or refers to, so that the table neither
// collides with it nor calls it instead of its own.
struct BatteryHelperNames {
    QString toInteger = QStringLiteral("B2IN");
    QString readEc = QStringLiteral("RECB");
    QString readEcByte = QStringLiteral("RE1B");
    QString writeEc = QStringLiteral("WECB");
    QString writeEcByte = QStringLiteral("WE1B");
    QString readMemory = QStringLiteral("RMCB");
    QString readMemoryByte = QStringLiteral("RM1B");
    QString writeMemory = QStringLiteral("WMCB");
    QString writeMemoryByte = QStringLiteral("WM1B");

    [[nodiscard]] const QString &read(bool memory) const { return memory ? readMemory : readEc; }
    [[nodiscard]] const QString &readByte(bool memory) const { return memory ? readMemoryByte : readEcByte; }
    [[nodiscard]] const QString &write(bool memory) const { return memory ? writeMemory : writeEc; }
    [[nodiscard]] const QString &writeByte(bool memory) const
    {
        return memory ? writeMemoryByte : writeEcByte;
    }
    // The methods declared in a wide field's scope, in a fixed order.
    [[nodiscard]] QStringList scoped() const;
    // toInteger, then the scoped ones.
    [[nodiscard]] QStringList all() const;

    // Each default, or else the first of its variants (its last character replaced by 0-9, then by
    // A-Z) that is neither taken nor chosen for another method. `taken`: name segments upper-cased,
    // without the trailing "_" a listing drops. nullopt when some method finds no free name.
    [[nodiscard]] static std::optional<BatteryHelperNames> chooseFree(const QSet<QString> &taken);

    bool operator==(const BatteryHelperNames &) const = default;
};
