/*
 * Lists the helper method names and finds replacements for those already in use. chooseFree starts
 * from the defaults and settles the names one after another, each choice narrowing the next.
 */
#include "battery/BatteryHelperNames.h"

using namespace Qt::StringLiterals;

QStringList BatteryHelperNames::scoped() const
{
    return {readEc,     readEcByte,     writeEc,     writeEcByte,
            readMemory, readMemoryByte, writeMemory, writeMemoryByte};
}

QStringList BatteryHelperNames::all() const
{
    return QStringList{toInteger} + scoped();
}

std::optional<BatteryHelperNames> BatteryHelperNames::chooseFree(const QSet<QString> &taken)
{
    static const QString lastCharacters = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"_s;
    BatteryHelperNames names;
    // Starts from the taken names and grows with each choice, so two helpers cannot end up with
    // the same name. With RECB taken, readEc becomes REC0.
    QSet<QString> used = taken;
    for (QString *name :
         {&names.toInteger, &names.readEc, &names.readEcByte, &names.writeEc, &names.writeEcByte,
          &names.readMemory, &names.readMemoryByte, &names.writeMemory, &names.writeMemoryByte}) {
        QString chosen;
        if (!used.contains(*name)) {
            chosen = *name;
        } else {
            for (const QChar last : lastCharacters) {
                const QString candidate = name->left(3) + last;
                if (!used.contains(candidate)) {
                    chosen = candidate;
                    break;
                }
            }
        }
        // Reached with an empty name when the default and all 36 variants are in use; no partial
        // set is returned.
        if (chosen.isEmpty())
            return std::nullopt;
        *name = chosen;
        used.insert(chosen);
    }
    return names;
}
