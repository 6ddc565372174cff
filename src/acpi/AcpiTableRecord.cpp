/*
 * Splits a record's text into lines on first demand, once even when several threads ask together,
 * and keeps them for later readers. Also builds the name a log line shows for a table.
 */
#include "acpi/AcpiTableRecord.h"

using namespace Qt::StringLiterals;

namespace {

QStringList splitLines(const QString &table)
{
    QStringList lines;
    // One more line than newlines: "a\nb\n" gives "a", "b" and an empty last line.
    lines.reserve(table.count(u'\n') + 1);
    const QStringView text = table;
    for (qsizetype from = 0;;) {
        const qsizetype newline = text.indexOf(u'\n', from);
        const qsizetype to = newline < 0 ? text.size() : newline;
        lines.append(text.sliced(from, to - from).toString());
        if (newline < 0)
            return lines;
        from = newline + 1;
    }
}

} // namespace

RecordLines::RecordLines(const RecordLines &other)
{
    // The acquire pairs with the release store after the lines are written, so a true flag means
    // they are complete.
    if (other._state && other._state->made.load(std::memory_order_acquire))
        set(other._state->lines);
}

RecordLines &RecordLines::operator=(const RecordLines &other)
{
    if (this != &other)
        *this = RecordLines(other);
    return *this;
}

const QStringList &RecordLines::of(const QString &table) const
{
    static const QStringList none;
    if (!_state)
        return none; // moved from
    State &state = *_state;
    std::call_once(state.once, [&] {
        state.lines = splitLines(table);
        state.made.store(true, std::memory_order_release);
    });
    return state.lines;
}

void RecordLines::set(QStringList lines)
{
    // A once_flag cannot be reset, so new lines need a new State; references of() returned earlier
    // become invalid.
    _state = std::make_unique<State>();
    State &state = *_state;
    std::call_once(state.once, [&] {
        state.lines = std::move(lines);
        state.made.store(true, std::memory_order_release);
    });
}

QString AcpiTableRecord::originName() const
{
    switch (origin) {
    case TableOrigin::efi:
        return u"EFI 中的 "_s + (efiName.isEmpty() ? assembledName : efiName);
    case TableOrigin::firmware:
        break;
    }
    return assembledName;
}
