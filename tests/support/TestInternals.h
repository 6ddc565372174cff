/*
 * Forwards calls from tests to private members of the engine classes, adding no logic of its own.
 * A call enters a static wrapper, which passes its arguments to the engine member of the same name
 * with a leading underscore and returns what that gives; a few wrappers hand out a reference to a
 * data member instead. Members that need an object take it as the first parameter. Two macros
 * generate forwarding templates, and the rest are written out with fixed types. No state lives
 * here: what a step changes stays in the object the test passed, so later steps on that object see
 * it.
 */
#pragma once

// The one door the tests have into the engine's private helpers: pure functions and state
// steps that are tested on their own. The engine's classes name this struct as a friend; nothing
// outside the tests includes it.

#include "acpi/DSDT.h"
#include "battery/BatteryNamespaceResolver.h"
#include "generators/SSDT.h"
#include "patch/ACPIToolManager.h"
#include "patch/PatchViewModel.h"

#include <utility>

// A private member function of the engine as TestInternals::name(engine, arguments...).
#define TABRIMONT_ENGINE_STEP(name)                                                                          \
    template <class Engine, class... Arguments>                                                              \
    static decltype(auto) name(Engine &engine, Arguments &&...arguments)                                     \
    {                                                                                                        \
        return engine._##name(std::forward<Arguments>(arguments)...);                                        \
    }

// A private static function of the engine as TestInternals::name(arguments...).
#define TABRIMONT_ENGINE_FUNCTION(name)                                                                      \
    template <class... Arguments> static decltype(auto) name(Arguments &&...arguments)                       \
    {                                                                                                        \
        return SSDT::_##name(std::forward<Arguments>(arguments)...);                                         \
    }

// Access rests on the friend declarations that name this struct, so renaming it or moving it into
// a namespace would cut the wrappers off from private members. The generated wrappers return
// decltype(auto), so a reference stays a reference and a value a value. Where an engine is passed
// its class is deduced, which lets one macro serve SSDT and ACPIToolManager alike; a mistyped name
// there shows up only when a test calls the wrapper, while the static form looks its name up in
// SSDT at once.
struct TestInternals {
    // ---- SSDT: pure functions tested on their own -------------------------------------------
    TABRIMONT_ENGINE_FUNCTION(extractBatteryNotifyTargets)
    TABRIMONT_ENGINE_FUNCTION(extractInvokedMethodReferences)
    TABRIMONT_ENGINE_FUNCTION(extractUsedSymbols)
    TABRIMONT_ENGINE_FUNCTION(extractUsedVariables)
    TABRIMONT_ENGINE_FUNCTION(irqDescriptorTails)
    TABRIMONT_ENGINE_FUNCTION(methodFullPath)
    TABRIMONT_ENGINE_FUNCTION(normalizeManualPnlfPath)
    TABRIMONT_ENGINE_FUNCTION(normalizePnlfPath)
    TABRIMONT_ENGINE_FUNCTION(parseAcpiIntegerLiteral)
    TABRIMONT_ENGINE_FUNCTION(readBatteryBufferMethod)
    TABRIMONT_ENGINE_FUNCTION(writeBatteryBufferMethod)
    TABRIMONT_ENGINE_FUNCTION(pnlfLookupPath)
    TABRIMONT_ENGINE_FUNCTION(renameMethodPatch)
    TABRIMONT_ENGINE_FUNCTION(ssdtQVNETable)
    TABRIMONT_ENGINE_FUNCTION(tryParseAcpiIntegerLiteral)
    static void logBatteryDependencyTable(const QList<BatteryDependencyEntry> &entries)
    {
        SSDT::_logBatteryDependencyTable(entries);
    }
    // Fixed parameter types let a test pass a braced list such as {} here, which a forwarding
    // template could not deduce.
    static std::pair<bool, OrderedTextSet> methodAccessesWideFields(const QList<AslFieldUnit> &ecFields,
                                                                    const QString &text)
    {
        return SSDT::_methodAccessesWideFields(ecFields, text);
    }
    static QString methodFlag(const QList<MethodInfo> &methods) { return SSDT::_methodFlag(methods); }
    // A live reference into the engine: writing through it changes the engine's own set, and it
    // must not outlive the engine. Bind it with auto &, as plain auto takes a copy.
    static OrderedTextSet &batteryExternalLines(SSDT &engine) { return engine._batteryExternalLines; }

    // ---- SSDT: namespace queries and generator frame -------------------------------------
    TABRIMONT_ENGINE_STEP(walkTables)
    TABRIMONT_ENGINE_STEP(dispatch)
    TABRIMONT_ENGINE_STEP(hasMethodInTables)
    TABRIMONT_ENGINE_STEP(pnlfPciRootPaths)
    TABRIMONT_ENGINE_STEP(findPnlfIgpuByAddress)
    TABRIMONT_ENGINE_STEP(findPnlfIgpuByCommonName)
    TABRIMONT_ENGINE_STEP(pnlfDevicePathExists)
    TABRIMONT_ENGINE_STEP(pnlfExternalDevicePathExists)
    TABRIMONT_ENGINE_STEP(findNativePnlfDevices)

    // ---- SSDT: the battery engine's steps --------------------------------------------------
    TABRIMONT_ENGINE_STEP(findBatteryDevices)
    TABRIMONT_ENGINE_STEP(findECDevices)
    TABRIMONT_ENGINE_STEP(getBatteryDeviceAllInfo)
    static BatteryDependencyTable buildBatteryDependencyTable(SSDT &engine,
                                                              const QList<BatteryDevice> &batteries,
                                                              const QList<EcDevice> &ecDevices,
                                                              const QStringList &rootNames, bool multi)
    {
        return engine._buildBatteryDependencyTable(batteries, ecDevices, rootNames, multi);
    }
    TABRIMONT_ENGINE_STEP(operationRegion)
    static void collectScopeObjectsFromLines(SSDT &engine, bool nested, const QStringList &lines,
                                             const QString &scope, QList<AslNameDecl> &names,
                                             QList<AslMethodDecl> &methods, QList<AslMutexDecl> &mutexes,
                                             QList<AslRegionDecl> &regions, QList<AslFieldBlock> &fieldBlocks,
                                             bool warnDynamicStarts = true)
    {
        // The five lists come in by non-const reference, so the engine is handed the caller's own
        // lists, not copies made here. warnDynamicStarts is passed in every call, so the default
        // that counts is the one declared in this wrapper.
        engine._collectScopeObjectsFromLines(nested, lines, scope, names, methods, mutexes, regions,
                                             fieldBlocks, warnDynamicStarts);
    }
    // comment, text and tableName are all QString, so a swapped pair compiles without complaint.
    static bool generateAcpiConfigAndWriteSsdt(SSDT &engine, const QString &comment,
                                               const QList<PatchSpec> &patches, const QString &text,
                                               const QString &tableName)
    {
        return engine._generateAcpiConfigAndWriteSsdt(comment, patches, text, tableName);
    }
    // The state one battery run builds up: the namespace objects it resolves names against and
    // the notes it already reported.
    static QList<BatteryNamespaceObject> &batteryNamespaceObjects(SSDT &engine)
    {
        // Also a live reference: a test can seed the objects before a step that resolves names, or
        // read them after one.
        return engine._batteryNamespaceObjects;
    }
    static OrderedTextSet &batteryReportedNotes(SSDT &engine) { return engine._batteryReportedNotes; }

    // ---- ACPIToolManager -------------------------------------------------------------------
    TABRIMONT_ENGINE_STEP(waitForDirectoryStable)
    TABRIMONT_ENGINE_STEP(removeSsdtArtifacts)
    TABRIMONT_ENGINE_STEP(hasRegisteredSsdt)
    TABRIMONT_ENGINE_STEP(hasGeneratedSsdt)
    TABRIMONT_ENGINE_STEP(plistContainsSsdt)
    static QVariant actionData(const std::optional<PatchContext> &context, const ActionDescriptor &action)
    {
        // No manager object is needed, since the engine function is static; std::nullopt stands
        // for having no context.
        return ACPIToolManager::_actionData(context, action);
    }
    static std::optional<QString> dataValue(const QVariant &data, int index, const QString &key)
    {
        return ACPIToolManager::_dataValue(data, index, key);
    }
    // plist goes in by non-const reference, so a test that compares before and after must copy it
    // first.
    static bool removeSsdtFromPlist(PlistDict &plist, const QString &aml)
    {
        return ACPIToolManager::_removeSsdtFromPlist(plist, aml);
    }

    // ---- BatteryNamespaceResolver ------------------------------------------------------
    static QList<BatteryNamespaceRange> namespaceRanges(const QStringList &lines,
                                                        const QList<NamespaceEntry> &paths)
    {
        // The result has the type enclosingPath takes, so a test can feed one into the other or
        // build ranges by hand.
        return BatteryNamespaceResolver::_namespaceRanges(lines, paths);
    }
    static QList<int> braceEndLines(const QStringList &lines)
    {
        return BatteryNamespaceResolver::_braceEndLines(lines);
    }
    static QString enclosingPath(int line, const QList<BatteryNamespaceRange> &ranges)
    {
        return BatteryNamespaceResolver::_enclosingPath(line, ranges);
    }
    static QString completeDeclaration(const QStringList &lines, int line)
    {
        return BatteryNamespaceResolver::_completeDeclaration(lines, line);
    }
    static QList<bool> ignoredCharacters(const QString &text)
    {
        return BatteryNamespaceResolver::_ignoredCharacters(text);
    }

    // ---- DSDT ---------------------------------------------------------------------------
    static QString dumpToolPath(const DSDT &dsdt, bool useLocal) { return dsdt._getDumpToolPath(useLocal); }

    // ---- PatchViewModel: the steps the screen takes -------------------------------------
    static void updateState(PatchViewModel &viewModel, const PatchStateChanges &changes)
    {
        // Nothing is returned, so a test has to check the effect on the view model it passed in.
        viewModel._updateState(changes);
    }
    // An empty optional and an optional holding an empty string are different arguments, and both
    // are passed on as given.
    static void updateOutputDirectory(PatchViewModel &viewModel, const std::optional<QString> &dir)
    {
        viewModel._updateOutputDirectory(dir);
    }
};
