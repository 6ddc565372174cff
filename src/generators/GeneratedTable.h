#pragma once

#include "acpi/PatchEntries.h"

#include <QList>
#include <QString>

// When a generated table registers its entries in the snippets.
enum class SnippetTiming {
    afterWrite,   // after the compile, whatever its result (the rule)
    beforeWrite,  // before the compile starts
    whenCompiled, // only when the table compiled (the sleep-hook tables)
};

// What a generator hands to the frame's ending: its table and everything it registers.
struct GeneratedTable {
    QString name;    // output name without extension ("SSDT-AWAC"): <name>.dsl and <name>.aml
    QString source;  // the ASL text
    QString comment; // the add entry's comment
    QList<PatchSpec> patches{};
    QList<DropSpec> drops{};
    bool replace = true;
    bool prebuilt = false; // progress line "正在创建预编译 <name>.dsl..." instead of "正在创建 <name>.dsl..."
    QString progressLine{};      // a generator's own progress line in place of either
    bool progressLogged = false; // the generator logged its progress line itself, before its details
    SnippetTiming timing = SnippetTiming::afterWrite;
};
