// The merge of the snippets into a user's config.plist: real snippets of a corpus machine into the
// boot loaders' own sample configurations, read back with python3's plistlib and checked with
// OpenCore's ocvalidate; every stop leaves every file as it was; the rules of the three sections,
// the header checks, the quirks, the backup names and the table copy on small documents.
#include "support/EfiLoad.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/MergeBoot.h"
#include "support/PlistLines.h"
#include "support/PlistlibCheck.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "RunActions.h"
#include "acpi/AcpiError.h"
#include "acpi/PlistParser.h"
#include "efi/ResultsOrigin.h"
#include "generators/SSDT.h"
#include "patch/MergeSummary.h"
#include "patch/PatchMerge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;
using TestFiles::treeChanges;
using TestFiles::treeSnapshot;
using TestFiles::writeFile;

const QString machine = u"acer-nitro-an515-54-coffeelake"_s;
// initTestCase runs these in turn and requires a compiled table from each. The count matters
// elsewhere: mergeSamples expects exactly four tables in the snippet, and the stop test that
// appends a text entry to Add expects it to be reported as item 5. Changing this list means
// changing both.
const QStringList actions{u"SSDT-HPET"_s, u"SSDT-PLUG"_s, u"SSDT-AWAC"_s, u"SSDT-USBX"_s};
// Tests tell the boot loader from the start of these names: a sample whose name begins with
// "clover" is laid out and merged as Clover, anything else as OpenCore. A new sample must follow
// that naming or it is tested under the wrong rules.
const QString openCoreSample = u"opencore-Sample.plist"_s;
const QString openCoreCustom = u"opencore-SampleCustom.plist"_s;
const QString cloverSample = u"clover-config-sample.plist"_s;

// ---- files -----------------------------------------------------------------------------------

void copyFlat(const QString &from, const QString &to)
{
    // Subfolders are left behind, because only plain files are listed. QFile::copy does not
    // overwrite, so a name already present in the target would keep its old content; the callers
    // pass target folders that do not hold these names yet.
    QDir().mkpath(to);
    for (const QFileInfo &file : QDir(from).entryInfoList(QDir::Files))
        QFile::copy(file.absoluteFilePath(), QDir(to).filePath(file.fileName()));
}

// The shared samples are read-only; a user's configuration is not.
bool copySample(const QString &sample, const QString &to)
{
    // QFile::copy carries the source's permissions over, so a copy of a read-only sample would
    // itself be read-only and the merge could not replace it in place. The permissions are set
    // only when the copy succeeded, and the result is true only when both steps worked.
    return QFile::copy(sample, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner |
                                                                    QFile::ReadGroup | QFile::ReadOther);
}

// Builds test documents with the program's own writer. The writer reports its reason through a
// callback, which is kept and printed on failure, so that a QVERIFY around the call fails with a
// reason in the output rather than with a bare "false".
bool writePlist(const QString &path, const PlistDict &root)
{
    QString why;
    const bool ok = PlistParser().savePlist(path, root, [&why](const QString &text) { why = text; });
    if (!ok)
        qWarning("%s", qPrintable(why));
    return ok;
}

// Reads with the program's own parser and hands on only the map. That suits the small documents,
// whose values the tests compare afterwards; the large samples go through plistlib() instead, so
// that a mistake shared by the program's reader and writer cannot hide itself.
PlistDict readPlist(const QString &path)
{
    return PlistParser().loadPlist(path).map;
}

// A user's boot folder: the configuration with ACPI/ and ACPI/patched/ beside it, and an output
// directory whose "Results" holds the snippets.
struct Efi {
    // Shared, so that an Efi can be returned and copied while the folder on disk stays.
    // QTemporaryDir deletes the folder when the last copy goes, so a path taken from an Efi is
    // good only as long as one copy of that Efi lives.
    std::shared_ptr<QTemporaryDir> work;
    QString root;
    QString config;
    QString acpi;      // the ACPI folder beside the configuration
    QString tables;    // where the merge copies tables: ACPI (OpenCore) or ACPI/patched (Clover)
    QString outputDir; // holds Results
    QString results;
};

// Makes the folders only: the configuration, the snippets and the tables are for the caller to
// write. Everything lies under one temporary root, so a snapshot of efi.root covers the boot
// folder and the output folder together, and a test can show that neither changed.
Efi makeEfi(bool clover, const QString &configName = u"config.plist"_s)
{
    Efi efi;
    // QTemporaryDir replaces the XXXXXX by random characters, which gives each test row a folder
    // of its own; rows cannot see one another's backups or numbers.
    efi.work = std::make_shared<QTemporaryDir>(QDir::tempPath() + u"/tabrimont-merge-XXXXXX"_s);
    efi.root = efi.work->path();
    const QString boot = QDir(efi.root).filePath(clover ? u"EFI/CLOVER"_s : u"EFI/OC"_s);
    efi.acpi = QDir(boot).filePath(u"ACPI"_s);
    // Creating the innermost folder also creates the boot folder and ACPI above it. OpenCore gets
    // a "patched" folder too, although its tables belong directly in ACPI, so a table sent to the
    // wrong one of the two would be found missing from its place.
    QDir().mkpath(QDir(efi.acpi).filePath(u"patched"_s));
    efi.tables = clover ? QDir(efi.acpi).filePath(u"patched"_s) : efi.acpi;
    // The name is a parameter because the backup's name is derived from it: backupNames tries
    // names without an extension or with several dots, and one of the stop rows uses a name close
    // to the length limit of the file system.
    efi.config = QDir(boot).filePath(configName);
    efi.outputDir = QDir(efi.root).filePath(u"out"_s);
    efi.results = QDir(efi.outputDir).filePath(u"Results"_s);
    QDir().mkpath(efi.results);
    return efi;
}

// ---- merging ---------------------------------------------------------------------------------

struct MergeRun {
    std::optional<MergeOutcome> outcome; // absent when the merge threw
    // The text of the exception when the merge threw; empty otherwise. Reasons for an ordinary
    // stop go to the log, not here.
    QString failure;
    bool wroteFiles = false;
};

// Runs one merge and turns its three ways of ending (an outcome, an exception, files written or
// not) into plain values that a data-driven test can compare. Each call uses a new PatchMerge, so
// wroteFiles tells of this run alone. A config of nullopt stands for a user who has chosen none.
MergeRun merge(const QString &outputDir, const std::optional<QString> &config, bool inPlace)
{
    PatchMerge merger;
    MergeRequest request;
    request.outputDir = outputDir;
    request.configPath = config;
    request.overwriteEFI = inPlace;
    MergeRun run;
    // Some malformed sections end the merge with an exception. Caught here, it leaves outcome
    // empty, and an empty optional equals no MergeOutcome, so a test that expects "merged" fails
    // in its own check and can print the text.
    try {
        run.outcome = merger.mergePlist(request);
    } catch (const std::exception &failure) {
        run.failure = QString::fromUtf8(failure.what());
    }
    // Read after the try block so that it is also known for a merge that threw: such a merge must
    // not have written anything either.
    run.wroteFiles = merger.wroteFiles();
    return run;
}

// The usual case: the configuration and the output folder of the same Efi. Tests that need another
// configuration, none at all, or a mistyped output folder call the longer form.
MergeRun merge(const Efi &efi, bool inPlace)
{
    return merge(efi.outputDir, efi.config, inPlace);
}

// ---- the canonical plistlib form ------------------------------------------------------------

QJsonValue entryOf(const QJsonValue &dict, const QString &key)
{
    // In this form a dictionary is {"dict": [[key, value], ...]}: a list of pairs, which keeps the
    // order of the keys. The first pair with the key wins. On a value that is no dictionary, or on
    // Undefined, the list reads as empty and the result is Undefined, so look-ups can be chained
    // without checks.
    for (const QJsonValue &pair : dict[u"dict"_s].toArray()) {
        if (pair[0].toString() == key)
            return pair[1];
    }
    return QJsonValue::Undefined;
}

// Walks down one key at a time. As soon as a key is missing the value becomes Undefined and stays
// so to the end of the path, so a missing section and a missing key inside it look the same to the
// caller. An empty path gives the dictionary itself.
QJsonValue entryAt(const QJsonValue &dict, const QStringList &path)
{
    QJsonValue value = dict;
    for (const QString &key : path)
        value = entryOf(value, key);
    return value;
}

// Returns a changed copy. An existing key keeps its position and a new one goes to the end; this
// matters because QJsonArray compares in order, so the expected document says where a key stands
// as well as what it holds.
QJsonValue withEntry(const QJsonValue &dict, const QString &key, const QJsonValue &value)
{
    QJsonArray pairs = dict[u"dict"_s].toArray();
    bool replaced = false;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        if (pairs.at(i)[0].toString() == key) {
            pairs[i] = QJsonArray{key, value};
            replaced = true;
        }
    }
    // With Undefined as dict the pair list was empty, so this makes a new dictionary holding just
    // the one pair.
    if (!replaced)
        pairs.append(QJsonArray{key, value});
    return QJsonObject{{u"dict"_s, pairs}};
}

// Rebuilds the dictionaries along the path from the inside out. For {"ACPI", "Quirks",
// "NormalizeHeaders"} it takes ACPI, then Quirks in it, sets the key there, and puts the changed
// Quirks back into ACPI and that into the root. Path must not be empty, since its first key is
// read without a check.
QJsonValue withEntryAt(const QJsonValue &dict, const QStringList &path, const QJsonValue &value)
{
    if (path.size() == 1)
        return withEntry(dict, path.first(), value);
    // A dictionary missing on the way is started empty, so the expected result can gain a section
    // that the user's configuration lacks.
    const QJsonValue inner = entryOf(dict, path.first());
    return withEntry(dict, path.first(),
                     withEntryAt(inner.isUndefined() ? QJsonObject{{u"dict"_s, QJsonArray()}} : inner,
                                 path.mid(1), value));
}

// Undefined reads as no items, so a section that is absent from the user's file or from the
// snippet needs no case of its own in mergedSection.
QJsonArray itemsOf(const QJsonValue &array)
{
    return array[u"array"_s].toArray();
}

QJsonValue arrayOf(const QJsonArray &items)
{
    return QJsonObject{{u"array"_s, items}};
}

// Wraps a text as plistlib's reading shows it, with its type as the key. A string and a boolean
// with a similar look therefore never compare equal.
QJsonValue stringValue(const QString &text)
{
    return QJsonObject{{u"string"_s, text}};
}

using Match = std::function<bool(const QJsonValue &existing, const QJsonValue &added)>;

// Makes the rule "the same entry if these keys are equal"; other keys, such as Comment, may
// differ. A key missing on both sides counts as equal, because two Undefined values compare equal,
// while a key missing on one side does not.
Match sameKeys(const QStringList &keys)
{
    // The list is captured by value: the returned function is used after the argument, often a
    // temporary, is gone.
    return [keys](const QJsonValue &existing, const QJsonValue &added) {
        // An entry of the user's that is no dictionary, such as a stray text, matches nothing. It
        // stays in the list and does not keep a new entry out.
        if (!existing[u"dict"_s].isArray())
            return false;
        for (const QString &key : keys) {
            if (entryOf(existing, key) != entryOf(added, key))
                return false;
        }
        return true;
    };
}

// What a section must hold after a merge: the user's entries as they were, in their order, then the
// new ones that none of them matches, each as `added` makes it.
QJsonValue mergedSection(
    const QJsonValue &existing, const QJsonValue &newEntries, const Match &match,
    const std::function<QJsonValue(const QJsonValue &)> &added = [](const QJsonValue &entry) {
        return entry;
    })
{
    QJsonArray result = itemsOf(existing);
    // New entries are compared with this copy and not with the growing result. Two entries of one
    // snippet that resemble each other are therefore both expected; only what the user already had
    // holds one back.
    const QJsonArray users = result;
    for (const QJsonValue &entry : itemsOf(newEntries)) {
        // The change is applied before the comparison, so a table that goes in under another name
        // is looked up by that name. SSDT-PLUG.aml, renamed to SSDT-PLUG-TABRI.aml, is compared
        // with the user's entries as the latter.
        const QJsonValue made = added(entry);
        if (std::none_of(users.cbegin(), users.cend(), [&](const QJsonValue &u) { return match(u, made); }))
            result.append(made);
    }
    return arrayOf(result);
}

QJsonValue trueValue()
{
    return QJsonObject{{u"boolean"_s, true}};
}

QJsonValue boolValue(bool value)
{
    return QJsonObject{{u"boolean"_s, value}};
}

// How the merge is to take the snippet's tables: under which name each goes in, which go in off.
struct TableFates {
    // Filled in by each test from what it put into the EFI. The expected document is built from
    // these decisions and not from the merge's own output, so a wrong decision of the merge shows
    // up as a difference.
    QMap<QString, QString> renamed; // the snippet's name -> the name of its own
    QStringList off;                // by the snippet's name
    QStringList seeded;             // Clover: the tables listed first in a new SortedOrder
    QStringList offRenames;         // the snippet's renames that go in off with their table, by comment

    // A name without a rename of its own is returned as it is, so callers can pass each table
    // through here.
    QString name(const QString &snippetName) const { return renamed.value(snippetName, snippetName); }
    bool forOff(const QJsonValue &entry) const
    {
        // A rename carries no table name, so it is recognised by its comment text, in the same
        // form for both boot loaders. An entry without a comment gives an empty text and matches
        // only if an empty text were listed.
        return offRenames.contains(entryOf(entry, u"Comment"_s)[u"string"_s].toString());
    }
};

// The sample as the merge must leave it, built from plistlib's reading of the sample and the snippet.
QJsonValue expectedMerge(const QJsonValue &config, const QJsonValue &snippet, bool clover,
                         const TableFates &fates)
{
    // Starts from the user's document and replaces one section after another, so whatever is not
    // touched below is expected back exactly as it was read. Sections are taken from the untouched
    // config, and the results go into expected.
    QJsonValue expected = config;
    // The two boot loaders have opposite switches: OpenCore's Enabled must become false and
    // Clover's Disabled must become true. Key and value are therefore both parameters. The inner
    // function refers to fates, so it may be used only during this call.
    const auto offWhenForOff = [&](const QString &key, bool offValue) {
        return [&fates, key, offValue](const QJsonValue &entry) {
            return fates.forOff(entry) ? withEntry(entry, key, boolValue(offValue)) : entry;
        };
    };
    if (!clover) {
        const QStringList add{u"ACPI"_s, u"Add"_s};
        expected = withEntryAt(
            expected, add,
            mergedSection(
                entryAt(config, add), entryAt(snippet, add),
                [](const QJsonValue &u, const QJsonValue &n) {
                    // OpenCore's table paths are compared without regard to case: a user's
                    // "ssdt-hpet.aml" would hold back a new "SSDT-HPET.aml". The other texts in
                    // this function are compared exactly.
                    return entryOf(u, u"Path"_s)[u"string"_s].toString().compare(
                               entryOf(n, u"Path"_s)[u"string"_s].toString(), Qt::CaseInsensitive) == 0;
                },
                [&fates](const QJsonValue &entry) {
                    // The snippet's own name is read first, since fates.off lists tables by that
                    // name and not by the one they may be given on the way in.
                    const QString path = entryOf(entry, u"Path"_s)[u"string"_s].toString();
                    return withEntry(withEntry(entry, u"Path"_s, stringValue(fates.name(path))), u"Enabled"_s,
                                     boolValue(!fates.off.contains(path)));
                }));
        // A patch is the same patch if it searches for and writes the same bytes. Its comment, its
        // Enabled state and its table ids do not count, so a rename the user has switched off is
        // not added a second time.
        const QStringList patch{u"ACPI"_s, u"Patch"_s};
        expected = withEntryAt(expected, patch,
                               mergedSection(entryAt(config, patch), entryAt(snippet, patch),
                                             sameKeys({u"Find"_s, u"Replace"_s}),
                                             offWhenForOff(u"Enabled"_s, false)));
        // A drop is recognised by the table it names, that is by signature and OEM table id
        // together. Sharing only the signature is not enough, as many drops name an SSDT.
        const QStringList drop{u"ACPI"_s, u"Delete"_s};
        expected = withEntryAt(expected, drop,
                               mergedSection(entryAt(config, drop), entryAt(snippet, drop),
                                             sameKeys({u"TableSignature"_s, u"OemTableId"_s})));
        // Only a true in the snippet changes the setting. False, or no such key, leaves what the
        // user has, because the merge may switch the quirk on but not off.
        if (entryAt(snippet, {u"ACPI"_s, u"Quirks"_s, u"NormalizeHeaders"_s}) == trueValue())
            expected = withEntryAt(expected, {u"ACPI"_s, u"Quirks"_s, u"NormalizeHeaders"_s}, trueValue());
        // The OpenCore document is complete here. What follows concerns Clover, whose sections
        // have other names and other switches.
        return expected;
    }
    QJsonValue order = entryAt(config, {u"ACPI"_s, u"SortedOrder"_s});
    // Seeding depends on the key being absent and not on the list being empty: a user with an
    // empty SortedOrder has said that none is to be loaded in a given order, and gets only the new
    // names.
    if (order.isUndefined()) {
        QJsonArray names;
        for (const QString &name : fates.seeded)
            names.append(stringValue(name));
        order = arrayOf(names);
    }
    // The order of the result is the seeded or existing names first, then the snippet's. With
    // seeds SSDT-2-own.aml and SSDT-10-own.aml, the new tables follow from the third place on.
    // Names are compared exactly here.
    expected = withEntryAt(expected, {u"ACPI"_s, u"SortedOrder"_s},
                           mergedSection(
                               order, entryAt(snippet, {u"ACPI"_s, u"SortedOrder"_s}),
                               [](const QJsonValue &a, const QJsonValue &b) { return a == b; },
                               [&fates](const QJsonValue &name) {
                                   return stringValue(fates.name(name[u"string"_s].toString()));
                               }));
    // Clover has no switch per table: the ones to leave out are listed.
    QJsonArray off;
    // Listed under the name the table has in the merged configuration, since a renamed file would
    // not be found under its old one.
    for (const QString &name : fates.off)
        off.append(stringValue(fates.name(name)));
    // The section is set even if nothing is off, which would add an empty list to a configuration
    // without one. The Clover callers name at least SSDT-HPET.aml, so for them the list exists in
    // any case.
    const QStringList disabled{u"ACPI"_s, u"DisabledAML"_s};
    expected = withEntryAt(expected, disabled,
                           mergedSection(entryAt(config, disabled), arrayOf(off),
                                         [](const QJsonValue &a, const QJsonValue &b) { return a == b; }));
    // Same recognition by bytes as for OpenCore, but the patches lie one level deeper, under DSDT.
    // The other keys of DSDT, such as its Fixes, stay as they are.
    const QStringList patches{u"ACPI"_s, u"DSDT"_s, u"Patches"_s};
    expected =
        withEntryAt(expected, patches,
                    mergedSection(entryAt(config, patches), entryAt(snippet, patches),
                                  sameKeys({u"Find"_s, u"Replace"_s}), offWhenForOff(u"Disabled"_s, true)));
    const QStringList drops{u"ACPI"_s, u"DropTables"_s};
    expected = withEntryAt(expected, drops,
                           mergedSection(entryAt(config, drops), entryAt(snippet, drops),
                                         sameKeys({u"Signature"_s, u"TableId"_s})));
    // The counterpart of NormalizeHeaders, with the same rule: true is taken over, anything else
    // leaves the user's value or its absence.
    if (entryAt(snippet, {u"ACPI"_s, u"FixHeaders"_s}) == trueValue())
        expected = withEntryAt(expected, {u"ACPI"_s, u"FixHeaders"_s}, trueValue());
    return expected;
}

// The independent reading, by Python instead of the program's parser. On failure the reason is
// printed and the result is Undefined. Two failed readings would compare equal, so a caller should
// check for Undefined before comparing.
QJsonValue plistlib(const QString &path)
{
    QString error;
    const QJsonValue value = PlistlibCheck::load(path, &error);
    if (value.isUndefined())
        qWarning("%s", qPrintable(error));
    return value;
}

// ocvalidate's findings, without its banner and closing line.
QStringList ocvalidateIssues(const QString &config, QString *output)
{
    // Returns each line the tool prints that is not known to be a frame around the findings.
    // Callers compare the list with that of the unmerged sample, so an unexpected extra line of
    // the tool appears on both sides and does not count against the merge.
    QProcess process;
    // Both channels into one, so a finding is seen whichever of them the tool writes to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QDir(TestPaths::sharedDir()).filePath(u"tools/ocvalidate"_s), {config});
    // Gives the tool up to a minute. If it did not run at all, the output is empty and so is the
    // list of issues; a test that must be sure it ran also looks for a sentence in the output, as
    // mergeSamples does.
    process.waitForFinished(60000);
    *output = QString::fromUtf8(process.readAll());
    QStringList issues;
    for (const QString &line : output->split(u'\n')) {
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(u"NOTE:"_s) || text.startsWith(u"Completed validating"_s))
            continue;
        issues << text;
    }
    return issues;
}

// ---- small documents -------------------------------------------------------------------------

PlistDict addEntry(const QString &path, const QString &comment = u"table"_s)
{
    // The keys the merge looks at, and no more. The comment is a parameter so that a test can tell
    // two entries with the same Path apart and see whose was kept.
    return PlistDict{{u"Comment"_s, comment}, {u"Enabled"_s, true}, {u"Path"_s, path}};
}

// Both ids are empty by default. The tests on recognition and on header checks pass them, because
// ids play no part in recognising a patch but decide whether a warning is given.
PlistDict openCorePatch(const QString &comment, const QByteArray &find, const QByteArray &replace,
                        const QByteArray &tableId = QByteArray(), const QByteArray &signature = QByteArray())
{
    return PlistDict{{u"Comment"_s, comment},    {u"Count"_s, 0},
                     {u"Enabled"_s, true},       {u"Find"_s, find},
                     {u"OemTableId"_s, tableId}, {u"Replace"_s, replace},
                     {u"TableLength"_s, 0},      {u"TableSignature"_s, signature}};
}

// The bytes are taken as given, so an id meant to fill its eight bytes must come with its padding
// zeros and an explicit length.
PlistDict openCoreDelete(const QString &comment, const QByteArray &signature, const QByteArray &tableId)
{
    return PlistDict{{u"All"_s, false},          {u"Comment"_s, comment}, {u"Enabled"_s, true},
                     {u"OemTableId"_s, tableId}, {u"TableLength"_s, 0},   {u"TableSignature"_s, signature}};
}

// Writes all four sections even when they are empty, in the order Add, Patch, Delete, Quirks. A
// test about missing sections has to build its document by hand, as sectionsAreCreated does.
PlistDict openCoreDocument(const PlistArray &add, const PlistArray &patch, const PlistArray &drops,
                           const PlistDict &quirks)
{
    return PlistDict{
        {u"ACPI"_s,
         PlistDict{{u"Add"_s, add}, {u"Patch"_s, patch}, {u"Delete"_s, drops}, {u"Quirks"_s, quirks}}}};
}

// The optional arguments tell "no such key" from "an empty list" or "false". The difference
// matters to the merge: a missing SortedOrder is seeded with the tables Clover loaded until then,
// and an existing empty one is not.
PlistDict cloverDocument(const std::optional<PlistArray> &order, const PlistArray &patches,
                         const PlistArray &drops, std::optional<bool> fixHeaders)
{
    PlistDict acpi;
    if (order)
        acpi.insert(u"SortedOrder"_s, *order);
    acpi.insert(u"DSDT"_s, PlistDict{{u"Name"_s, u"DSDT.aml"_s}, {u"Patches"_s, patches}});
    acpi.insert(u"DropTables"_s, drops);
    if (fixHeaders)
        acpi.insert(u"FixHeaders"_s, *fixHeaders);
    // The SMBIOS section is a mark of a Clover configuration, and with DropTables above it makes
    // the kind clear even when SortedOrder is left out.
    return PlistDict{{u"ACPI"_s, acpi}, {u"SMBIOS"_s, PlistDict{{u"ProductName"_s, u"MacBookPro15,2"_s}}}};
}

// Clover stores the state the other way round from OpenCore: Disabled false means that the patch
// is in use.
PlistDict cloverPatch(const QString &comment, const QByteArray &find, const QByteArray &replace)
{
    return PlistDict{
        {u"Comment"_s, comment}, {u"Disabled"_s, false}, {u"Find"_s, find}, {u"Replace"_s, replace}};
}

// Signature and table id are texts here, where OpenCore's Delete holds bytes. Clover ids therefore
// need no padding zeros in these documents.
PlistDict cloverDrop(const QString &signature, const QString &tableId)
{
    return PlistDict{{u"Signature"_s, signature}, {u"TableId"_s, tableId}};
}

// Order and repeated names are kept; cloverSections lists one name twice to show that the merge
// leaves such a list alone.
PlistArray stringsOf(const QStringList &names)
{
    PlistArray array;
    for (const QString &name : names)
        array.append(name);
    return array;
}

// An entry of another type appears as its type in angle brackets, for example "<dict>", instead of
// being skipped. A stray entry thus still takes its place in the expected list.
QStringList namesOf(const PlistValue &array)
{
    QStringList names;
    for (const PlistValue &value : array.toArray())
        names << (value.isString() ? value.toString() : u'<' + value.typeName() + u'>');
    return names;
}

// Comments serve as labels in these tests: old and new entries with the same bytes carry different
// comments, so the list shows which were kept and in what order. A text entry appears as
// "<string>".
QStringList commentsOf(const PlistValue &array)
{
    QStringList comments;
    for (const PlistValue &value : array.toArray())
        comments << (value.isDict() ? value.toDict().value(u"Comment"_s).toString()
                                    : u'<' + value.typeName() + u'>');
    return comments;
}

// The compiled tables a snippet names, in the results folder.
void writeTables(const Efi &efi, const QStringList &names)
{
    // The content is a plain text with the name in it and no real table. That is enough where only
    // the copying is tested, and it lets a test see that the right file arrived under the right
    // name.
    for (const QString &name : names)
        writeFile(QDir(efi.results).filePath(name), "table " + name.toUtf8());
}

// A key missing on the way gives a null value and not an error, which cloverSeedsSortedOrder uses
// to show that FixHeaders was not created.
PlistValue valueAt(const PlistDict &root, const QStringList &path)
{
    PlistValue value = root;
    for (const QString &key : path)
        value = value.toDict().value(key);
    return value;
}

// ---- a laptop whose EFI has tables of its own ------------------------------------------------

// The program's tables for the laptop fixture, as its actions write them.
const QStringList laptopActions{u"SSDT-EC-USBX-LAPTOP"_s, u"SSDT-PNLF"_s, u"SSDT-PMC"_s};

// "user_ssdt_ec.asl=SSDT-EC.aml": a fixture of tests/fixtures/patch compiled into the EFI's table
// folder under that name; its file name, or "" with the reason in error.
QString compileUserTable(const QString &entry, const QString &folder, QString *error)
{
    // Everything after the first "=" is the name in the EFI. The two differ so that one fixture
    // can stand in the EFI under a name users commonly give such a table.
    const QString fixture = entry.section(u'=', 0, 0);
    const QString name = entry.section(u'=', 1);
    // These tables must be real ones: the merge reads which objects they define, and acpiexec
    // loads them later. A failed compile is handed back as text because a helper that returns a
    // value cannot use QVERIFY.
    const IaslTable table =
        IaslFixture::compileFile(IaslFixture::fixturePath(u"patch"_s, fixture), u"SSDT"_s);
    if (!table.ok()) {
        *error = fixture + u": "_s + table.error;
        return QString();
    }
    writeFile(QDir(folder).filePath(name), table.raw);
    return name;
}

// "GFX0>IGPU": the user's rename of one name everywhere, as the guides have it.
PlistDict userRename(const QString &entry, bool clover)
{
    // Both sides are names of four characters, one byte each, padded with underscores: "EC0_>EC__"
    // finds EC0_ and writes EC__. A replacement of the same length leaves the size of the table
    // unchanged.
    const QByteArray find = entry.section(u'>', 0, 0).toLatin1();
    const QByteArray replace = entry.section(u'>', 1).toLatin1();
    // Gives "EC0_ to EC__", the text the merge quotes when it names the rename in its warning. The
    // expected lines of mergeBesideTheUsersTables contain it word for word.
    const QString comment = QString::fromLatin1(find) + u" to "_s + QString::fromLatin1(replace);
    if (clover)
        return PlistDict{
            {u"Comment"_s, comment}, {u"Disabled"_s, false}, {u"Find"_s, find}, {u"Replace"_s, replace}};
    return MergeBoot::openCoreRename(comment, find, replace);
}

using EfiLoad::newErrors;

// The tables a configuration hands on, loaded in acpiexec.
EfiLoad::Loaded bootAcpi(const QString &config, bool clover, const QString &firmware, const QString &into,
                         QString *error)
{
    // First works out what the boot loader would hand to the system (its patches applied to the
    // firmware, its tables added) into a folder of its own, then loads the result. Error is set
    // only on failure, so the caller must pass it empty and check it afterwards.
    const EfiLoad::Tables tables =
        clover ? EfiLoad::clover(config, firmware, into) : EfiLoad::openCore(config, firmware, into);
    if (!tables.error.isEmpty()) {
        *error = tables.error;
        return {};
    }
    EfiLoad::Loaded loaded = EfiLoad::load(tables);
    // The list of tables and the whole output go with the reason, since a failed load can seldom
    // be understood from the last line alone.
    if (!loaded.error.isEmpty())
        *error = loaded.error + u'\n' + tables.names.join(u'\n') + u'\n' + loaded.output;
    return loaded;
}

// ---- a user's own text -----------------------------------------------------------------------

// The line `key` (as "<key>Patch</key>") stands on, and the one ending the array after it.
std::pair<qsizetype, qsizetype> arrayAfterKey(const QList<QByteArray> &lines, const QByteArray &key)
{
    // Looks for the key with an opening "<array>" on the very next line, so "<array/>" and a key
    // of the same name before another type are passed over. The first hit counts. Lines must be
    // free of CR, because the closing line is compared as a whole; {-1, -1} means that there is
    // none.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i).trimmed() != "<key>" + key + "</key>" || lines.at(i + 1).trimmed() != "<array>")
            continue;
        // The closing tag is found by its indentation: an array nested inside an entry closes
        // further in, so its "</array>" does not match. This relies on a text with regular
        // indentation, as the samples have.
        const QByteArray indent = lines.at(i + 1).left(lines.at(i + 1).indexOf('<'));
        for (qsizetype end = i + 2; end < lines.size(); ++end) {
            if (lines.at(end) == indent + "</array>")
                return {i, end};
        }
    }
    return {-1, -1};
}

// A boot loader's sample as a user might keep it: a comment of theirs before the ACPI section, the
// arrays of `emptied` written "<array/>", the sections of `removed` gone; then indented with `unit`
// a level and ended with `lineBreak`.
QByteArray usersText(const QByteArray &sample, const QByteArray &unit, const QByteArray &lineBreak,
                     const QList<QByteArray> &emptied, const QList<QByteArray> &removed)
{
    // All edits are made on the sample's own LF text, and the new indentation and line ends come
    // last. arrayAfterKey could not find its lines in a text already converted to CR LF.
    QList<QByteArray> lines = sample.split('\n');
    // Each key given must exist with a filled array in the sample; the positions found are used
    // without a check.
    for (const QByteArray &key : emptied) {
        const auto [keyLine, end] = arrayAfterKey(lines, key);
        const QByteArray indent = lines.at(keyLine + 1).left(lines.at(keyLine + 1).indexOf('<'));
        lines.remove(keyLine + 1, end - keyLine);
        lines.insert(keyLine + 1, indent + "<array/>");
    }
    for (const QByteArray &key : removed) {
        const auto [keyLine, end] = arrayAfterKey(lines, key);
        lines.remove(keyLine, end - keyLine + 1);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The comment is given the indentation of the key it stands before, so that it looks like
        // the rest of the file to the indentation check.
        if (lines.at(i).trimmed() == "<key>ACPI</key>") {
            lines.insert(i, lines.at(i).left(lines.at(i).indexOf('<')) +
                                "<!-- the tables I load: see notes.md -->");
            // Needed for the loop to end: the insertion moves the key to the next line, where it
            // would be found and given another comment again and again.
            break;
        }
    }
    return PlistLines::reindented(lines.join('\n'), unit, lineBreak);
}

// Lines of the program's own text of the file: one element a line, whatever the file's own form.
qsizetype elementLines(const QString &path)
{
    // Puts a file into one common layout before counting. The difference between two files is then
    // the number of lines their elements need, independent of tabs, line ends or comments in the
    // originals.
    return PlistParser().plistText(PlistParser().loadPlist(path).map).count(u'\n');
}

} // namespace

class TestPatchMerge : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    // Snippets and tables the generators wrote for the corpus machine, by match mode.
    QString _leastStrict;
    // The same tables as above but made in the mode that works with normalized headers; its
    // OpenCore snippet asks for NormalizeHeaders, which the sample has off.
    QString _normalize;

    // A laptop's firmware and the program's tables for it, with the engine that loaded it.
    QString _laptopFirmware;
    // Its last part must be "Results", as for a real output folder, although the tests copy the
    // files from here and do not merge in place here.
    QString _laptopResults;
    // Kept for the whole run: mergeBesideTheUsersTables gives the merge a pointer to this engine's
    // DSDT, which must be alive at that time.
    std::unique_ptr<SSDT> _laptop;

    QString sample(const QString &name) const { return QDir(TestPaths::configsDir()).filePath(name); }

    // A boot folder with the sample configuration and the generators' results.
    Efi sampleEfi(const QString &sampleName, const QString &snippets) const
    {
        // Takes the files of the generators as they are, including the .dsl sources, so that each
        // merge also shows what is not copied.
        const bool clover = sampleName.startsWith(u"clover"_s);
        Efi efi = makeEfi(clover);
        copySample(sample(sampleName), efi.config);
        copyFlat(snippets, efi.results);
        // The user's own tables: an older copy of one the merge brings, and others it must keep.
        writeFile(QDir(efi.tables).filePath(u"SSDT-PLUG.aml"_s), "an older SSDT-PLUG");
        // The numbers 10 and 2 are chosen for the order: sorted as text, 10 would come first,
        // while natural order puts SSDT-2 before SSDT-10. The seeded SortedOrder of mergeSamples
        // depends on it.
        writeFile(QDir(efi.tables).filePath(u"SSDT-10-own.aml"_s), "own table 10");
        writeFile(QDir(efi.tables).filePath(u"SSDT-2-own.aml"_s), "own table 2");
        if (clover) {
            // Two files that must not be seeded into SortedOrder, each for its own reason: the
            // DSDT is no SSDT to list, and SSDT-MINE.aml is switched off by the sample's
            // DisabledAML.
            writeFile(QDir(efi.tables).filePath(u"DSDT.aml"_s), "patched DSDT");
            writeFile(QDir(efi.tables).filePath(u"SSDT-MINE.aml"_s), "disabled by DisabledAML");
        }
        return efi;
    }

private slots:
    // Qt Test calls this once before the tests, and runs none of them if it fails. The generators
    // are slow and their results the same for each row, so they run here and the tests copy the
    // files.
    void initTestCase()
    {
        QVERIFY(_work.isValid());
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
        const QString firmware = _work.filePath(u"firmware"_s);
        copyFlat(TestPaths::machineDir(machine), firmware);

        // The sources are kept beside the compiled tables on purpose: with .dsl files in the
        // results, the comparison of the table folder in mergeSamples shows that the merge copies
        // none of them.
        AcpiConfigChanges keepDsl;
        keepDsl.deleteDsl = false;
        SSDT ssdt(AcpiConfig().copyWith(keepDsl));
        RunActions runner(ssdt);
        QVERIFY(runner.setOutput(_work.filePath(u"least/Results"_s)));
        QVERIFY2(runner.loadTables(firmware), "the corpus machine did not load");
        // Returns the first failure as text, since QVERIFY inside a lambda would leave only the
        // lambda and the set-up would carry on. An empty text means that each action was done.
        const auto runAll = [&runner] {
            for (const QString &name : actions) {
                const RunResult result = runner.run(*RunActions::find(name), RunRequest());
                if (!result.done())
                    return name + u": "_s + result.reason;
            }
            return QString();
        };
        QString failure = runAll();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        _leastStrict = _work.filePath(u"least/Results"_s);

        // The second set is made by the same engine with the tables already loaded; only the mode
        // and the output folder change. The new folder is needed because the first set must remain
        // as it is.
        AcpiConfigChanges normalize;
        normalize.acpiMatchMode = ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders;
        ssdt.setConfig(ssdt.config.copyWith(normalize));
        QVERIFY(runner.setOutput(_work.filePath(u"normalize/Results"_s)));
        failure = runAll();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        _normalize = _work.filePath(u"normalize/Results"_s);

        // A merge with a table missing from the results would stop for that reason, so the set-up
        // makes sure that both sets are complete before the tests rely on them.
        for (const QString &folder : {_leastStrict, _normalize}) {
            for (const QString &name : actions)
                QVERIFY2(QFileInfo::exists(QDir(folder).filePath(name + u".aml"_s)), qPrintable(name));
            QVERIFY(QFileInfo::exists(QDir(folder).filePath(u"SSDT-HPET.dsl"_s)));
        }

        // The laptop: its DSDT compiled from the fixture, loaded as a user loads it, and the
        // actions whose tables users also write themselves.
        _laptopFirmware = _work.filePath(u"laptop/firmware"_s);
        QVERIFY(QDir().mkpath(_laptopFirmware));
        // Compiled at test time from a readable source, so that the names the renames and user
        // tables refer to (GFX0, EC0 and others) can be checked in the fixture.
        const IaslTable dsdt =
            IaslFixture::compileFile(IaslFixture::fixturePath(u"patch"_s, u"laptop_firmware_dsdt.asl"_s));
        QVERIFY2(dsdt.ok(), qPrintable(dsdt.error));
        writeFile(QDir(_laptopFirmware).filePath(u"DSDT.aml"_s), dsdt.raw);
        _laptop = std::make_unique<SSDT>(AcpiConfig());
        _laptopResults = _work.filePath(u"laptop/out/Results"_s);
        RunActions laptop(*_laptop);
        QVERIFY(laptop.setOutput(_laptopResults));
        QVERIFY2(laptop.loadTables(_laptopFirmware), "the laptop did not load");
        for (const QString &name : laptopActions) {
            RunRequest request;
            // This action is given the option it would otherwise have to ask for; the other two
            // run without any.
            if (name == u"SSDT-PNLF"_s)
                request.options.insert(u"uid"_s, u"19"_s);
            const RunResult result = laptop.run(*RunActions::find(name), request);
            QVERIFY2(result.done(), qPrintable(name + u": "_s + result.reason));
        }
    }

    // The generators' snippets into the three samples: the result, read by plistlib, is the sample
    // with every entry of its own as it was and what it lacks appended, every other key as it was;
    // in place with a verified backup and the tables copied, else a copy in "Results". The EFI's
    // own SSDT-PLUG.aml (not the program's) stays, and the new one goes in beside it; in Clover,
    // SSDT-HPET and the rename it needs go in off, for the sample's FixHPET is on.
    void mergeSamples_data()
    {
        QTest::addColumn<QString>("sampleName");
        QTest::addColumn<bool>("normalize");
        QTest::addColumn<bool>("inPlace");
        // Three samples, two match modes and two ways of saving make twelve rows, each with a
        // fresh EFI.
        for (const QString &name : {openCoreSample, openCoreCustom, cloverSample}) {
            for (const bool normalize : {false, true}) {
                for (const bool inPlace : {true, false}) {
                    const QString row = name + (normalize ? u" normalize"_s : u" leastStrict"_s) +
                                        (inPlace ? u" in place"_s : u" into Results"_s);
                    QTest::newRow(qPrintable(row)) << name << normalize << inPlace;
                }
            }
        }
    }

    void mergeSamples()
    {
        QFETCH(QString, sampleName);
        QFETCH(bool, normalize);
        QFETCH(bool, inPlace);
        const bool clover = sampleName.startsWith(u"clover"_s);
        const Efi efi = sampleEfi(sampleName, normalize ? _normalize : _leastStrict);
        // Taken before the merge, because in place the file is replaced; it is later compared with
        // the backup, or with the untouched file when the result goes to Results.
        const QByteArray original = readFile(efi.config);
        const QMap<QString, QByteArray> tablesBefore = treeSnapshot(efi.tables);

        LogLines log;
        const MergeRun run = merge(efi, inPlace);
        QVERIFY2(run.outcome == MergeOutcome::merged, qPrintable(run.failure + log.messages().join(u'\n')));
        QVERIFY(log.has(u"DEBUG"_s, u"合并已完成!\n"_s));
        QVERIFY(!log.hasPrefix(u"ERROR"_s, QString()));

        // In place the configuration itself is the result. Otherwise the result lies in Results
        // under the same file name, and the user's file must not change.
        const QString saved = inPlace ? efi.config : QDir(efi.results).filePath(u"config.plist"_s);
        const QString snippetName = clover ? u"patches_Clover.plist"_s : u"patches_OC.plist"_s;
        const QJsonValue snippet = plistlib(QDir(efi.results).filePath(snippetName));
        // Read from the shared sample and not from the EFI, whose file has been replaced by now in
        // the rows that merge in place.
        const QJsonValue before = plistlib(sample(sampleName));
        const QJsonValue after = plistlib(saved);
        // Checked before the comparison because two readings that both failed would be equal and
        // the test would pass on nothing.
        QVERIFY(!snippet.isUndefined() && !before.isUndefined() && !after.isUndefined());
        // These decisions follow from what sampleEfi put in place: a foreign SSDT-PLUG.aml forces
        // the new one to another name, for either boot loader. Clover's own HPET fix in its sample
        // makes the new SSDT-HPET needless.
        TableFates fates;
        fates.renamed.insert(u"SSDT-PLUG.aml"_s, u"SSDT-PLUG-TABRI.aml"_s);
        if (clover) {
            fates.off << u"SSDT-HPET.aml"_s;
            // The table's comment names the rename it needs: off with it.
            fates.offRenames << u"HPET _CRS to XCRS rename"_s;
        }
        // Clover loaded every table of ACPI/patched while the sample had no SortedOrder: those it
        // loaded come first (natural order, the DSDT and the disabled ones left out).
        fates.seeded = QStringList{u"SSDT-2-own.aml"_s, u"SSDT-10-own.aml"_s};
        const QJsonValue expected = expectedMerge(before, snippet, clover, fates);
        QCOMPARE(after, expected);
        // Guards the comparison above: with an empty snippet the expected document would equal the
        // sample and the test would say little. Four is the number of actions.
        QVERIFY(itemsOf(entryAt(snippet, {u"ACPI"_s, clover ? u"SortedOrder"_s : u"Add"_s})).size() == 4);

        QCOMPARE(log.holding(u"WARNING"_s, {u"注意: EFI 中的 SSDT-PLUG.aml 不是本程序生成的表"_s,
                                            u"保留原样；新表已以 SSDT-PLUG-TABRI.aml 放入"_s})
                     .size(),
                 1);
        if (clover) {
            QVERIFY(log.hasPrefix(u"DEBUG"_s, u"=> config.plist 中没有 SortedOrder"_s));
            // Clover's own fix is the user's: the new table is what goes off, and nothing else.
            QCOMPARE(log.holding(u"WARNING"_s,
                                 {u"SSDT-HPET.aml: config.plist 中的 ACPI/DSDT/Fixes/FixHPET 已开启"_s,
                                  u"Clover 自己会做同样的修复，不需要这个表"_s, u"新表已以停用状态添加"_s})
                         .size(),
                     1);
            // No line may offer the user a choice between the two fixes: the merge has decided,
            // and the one warning above says how.
            QVERIFY(log.holding(u"WARNING"_s, {u"其中一个"_s}).isEmpty());
            // The sample's FixHeaders stays on whatever the snippet says.
            QCOMPARE(entryAt(after, {u"ACPI"_s, u"FixHeaders"_s}), trueValue());
        }

        // The snapshot maps a path to "file:" and the bytes. Starting from the state before and
        // adding only what is expected makes any other file, a forgotten temporary one included, a
        // difference.
        QMap<QString, QByteArray> expectedTables = tablesBefore;
        const QString bootFolder = QFileInfo(efi.config).path();
        // Nothing of the program's was there: nothing is kept aside.
        QVERIFY(!QFileInfo::exists(QDir(bootFolder).filePath(u"ACPI-backup-1"_s)));
        if (inPlace) {
            QCOMPARE(readFile(QDir(bootFolder).filePath(u"config-backup-1.plist"_s)), original);
            // Stored under the final name, so the new SSDT-PLUG becomes an entry of its own and
            // the older one stays in the map with its old bytes.
            for (const QString &name : actions)
                expectedTables.insert(fates.name(name + u".aml"_s),
                                      "file:" + readFile(QDir(efi.results).filePath(name + u".aml"_s)));
        } else {
            QCOMPARE(readFile(efi.config), original);
            QVERIFY(!QFileInfo::exists(QDir(bootFolder).filePath(u"config-backup-1.plist"_s)));
            QVERIFY(log.has(u"WARNING"_s, u"注意: 当前配置未设置为覆盖目标EFI模式!"_s));
            // Without writing into the EFI the user has to copy the tables by hand, so the line
            // must name both folders, and the list must give the new name of a table that cannot
            // keep its own.
            QVERIFY(log.hasPrefix(u"WARNING"_s, u"2. 你需要手动将 "_s + efi.results +
                                                    u" 目录下的以下 .aml 文件拷贝到 "_s + efi.tables +
                                                    u" 目录下 (不要覆盖其中用户自己的同名表): "_s));
            QVERIFY(log.messages().join(u'\n').contains(u"SSDT-PLUG.aml (拷贝为 SSDT-PLUG-TABRI.aml)"_s));
        }
        // Only the compiled tables are copied, the user's all as they were; no file is left aside.
        QCOMPARE(treeSnapshot(efi.tables), expectedTables);

        if (!clover) {
            QString output;
            // The sample's own findings are allowed, so only what the merge brought in can fail
            // here. The second call replaces output, and the check after the loop is thus about
            // the merged file.
            const QStringList issuesBefore = ocvalidateIssues(sample(sampleName), &output);
            const QStringList issuesAfter = ocvalidateIssues(saved, &output);
            for (const QString &issue : issuesAfter)
                QVERIFY2(issuesBefore.contains(issue),
                         qPrintable(u"ocvalidate: "_s + issue + u'\n' + output));
            // Makes sure the tool ran to its end: had it not started, both lists would be empty
            // and the loop would pass.
            QVERIFY2(output.contains(u"No issues found"_s), qPrintable(output));
        }
    }

    // A second merge of the same results recognises every entry and table of the first and writes
    // nothing at all: no table, no record, no backup.
    void mergeTwiceEqualsOnce_data()
    {
        QTest::addColumn<QString>("sampleName");
        QTest::addColumn<bool>("inPlace");
        for (const QString &name : {openCoreSample, cloverSample}) {
            QTest::newRow(qPrintable(name + u" in place"_s)) << name << true;
            QTest::newRow(qPrintable(name + u" into Results"_s)) << name << false;
        }
    }

    void mergeTwiceEqualsOnce()
    {
        QFETCH(QString, sampleName);
        QFETCH(bool, inPlace);
        const Efi efi = sampleEfi(sampleName, _normalize);
        QCOMPARE(merge(efi, inPlace).outcome, MergeOutcome::merged);
        // Covers the whole root: the EFI, its backups, Results and the saved copy. The second
        // merge must leave all of it as it is.
        const QMap<QString, QByteArray> once = treeSnapshot(efi.root);

        // Created after the first merge, so that the lines examined below are those of the second
        // one.
        LogLines log;
        const MergeRun second = merge(efi, inPlace);
        QCOMPARE(second.outcome, MergeOutcome::merged);
        QVERIFY(!second.wroteFiles);
        // Together with wroteFiles this checks both sides: what the merge says of itself and what
        // the disk shows.
        QCOMPARE(treeSnapshot(efi.root), once);
        // The summary is the one line that says so, and why.
        const QString why = inPlace
                                ? u"config.plist 与 "_s + efi.tables + u" 中已有本次合并的全部内容"_s
                                : QDir(efi.results).filePath(u"config.plist"_s) + u" 已是本次合并的结果"_s;
        // Exactly one line, with the reason in it. The usual summary and the backup lines must be
        // missing, as they would announce changes that did not take place.
        QCOMPARE(log.holding(u"DEBUG"_s, {u"=> 无需合并: "_s + why, u"未写入任何文件"_s}).size(), 1);
        QVERIFY(!log.has(u"DEBUG"_s, u"=> 合并摘要:"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"合并已完成!\n"_s));
        QVERIFY(!log.hasPrefix(u"DEBUG"_s, u"正在备份当前config配置文件"_s));
    }

    // A user's config.plist keeps its own text (users keep their EFI in git): tabs or four blanks,
    // LF or CR LF, a comment of theirs, sections written "<array/>", a section missing, Clover
    // without SortedOrder. The line diff shows only the lines of what the merge adds (an empty
    // section it fills, a quirk it sets), each indented as the file indents and ended as its lines
    // end; read back, the text is the merged configuration; a second merge writes nothing, not
    // even a backup.
    void keepsTheUsersText_data()
    {
        QTest::addColumn<QString>("sampleName");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QByteArray>("lineBreak");
        QTest::addColumn<QList<QByteArray>>("emptied");
        QTest::addColumn<QList<QByteArray>>("removed");
        // The samples come with one form of indentation; each row converts it, so the text the
        // merge meets differs from what the program would write itself.
        const QByteArray tab = "\t";
        const QByteArray four = "    ";
        QTest::newRow("OpenCore, tabs")
            << openCoreSample << tab << QByteArray("\n") << QList<QByteArray>() << QList<QByteArray>();
        QTest::newRow("OpenCore, four blanks, CR LF")
            << openCoreSample << four << QByteArray("\r\n") << QList<QByteArray>() << QList<QByteArray>();
        QTest::newRow("OpenCore, tabs, CR LF, empty sections")
            << openCoreSample << tab << QByteArray("\r\n") << QList<QByteArray>{"Patch", "Delete"}
            << QList<QByteArray>();
        QTest::newRow("OpenCore, four blanks, no ACPI/Patch")
            << openCoreSample << four << QByteArray("\n") << QList<QByteArray>()
            << QList<QByteArray>{"Patch"};
        QTest::newRow("Clover without SortedOrder, tabs, CR LF")
            << cloverSample << tab << QByteArray("\r\n") << QList<QByteArray>() << QList<QByteArray>();
        QTest::newRow("Clover, four blanks, empty sections")
            << cloverSample << four << QByteArray("\n") << QList<QByteArray>{"DisabledAML", "Patches"}
            << QList<QByteArray>();
        QTest::newRow("Clover, tabs, no DisabledAML")
            << cloverSample << tab << QByteArray("\n") << QList<QByteArray>()
            << QList<QByteArray>{"DisabledAML"};
    }

    void keepsTheUsersText()
    {
        QFETCH(QString, sampleName);
        QFETCH(QByteArray, unit);
        QFETCH(QByteArray, lineBreak);
        QFETCH(QList<QByteArray>, emptied);
        QFETCH(QList<QByteArray>, removed);
        const bool clover = sampleName.startsWith(u"clover"_s);
        // A bare EFI without tables of the user's, unlike sampleEfi. Nothing is renamed and there
        // is nothing to seed SortedOrder with, so the fates below name only the HPET table and its
        // rename.
        Efi efi = makeEfi(clover);
        const QByteArray original =
            usersText(readFile(sample(sampleName)), unit, lineBreak, emptied, removed);
        // Tests the fixture itself: if the prepared text were indented wrongly already, the same
        // check on the merged text would prove nothing.
        QCOMPARE(PlistLines::misindented(original, unit), QByteArray());
        writeFile(efi.config, original);
        // OpenCore's snippet turns NormalizeHeaders on, which the sample has off.
        copyFlat(clover ? _leastStrict : _normalize, efi.results);

        LogLines log;
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        // This warning announces that the file was written anew as a whole. The result could still
        // be right as a configuration, but the user's layout would be lost, which is what this
        // test is about.
        QVERIFY2(!log.hasPrefix(u"WARNING"_s, u"=> 无法只改动"_s), qPrintable(log.messages().join(u'\n')));
        const QByteArray merged = readFile(efi.config);
        const QString backup = QDir(QFileInfo(efi.config).path()).filePath(u"config-backup-1.plist"_s);
        QCOMPARE(readFile(backup), original);

        const QString snippetName = clover ? u"patches_Clover.plist"_s : u"patches_OC.plist"_s;
        TableFates fates;
        if (clover) {
            fates.off << u"SSDT-HPET.aml"_s;
            fates.offRenames << u"HPET _CRS to XCRS rename"_s;
        }
        // The backup serves as the state before, since the row may have emptied or removed
        // sections and the shared sample no longer matches.
        QCOMPARE(plistlib(efi.config),
                 expectedMerge(plistlib(backup), plistlib(QDir(efi.results).filePath(snippetName)), clover,
                               fates));

        const PlistLines::Diff diff = PlistLines::diff(original, merged);
        QVERIFY(!diff.added.isEmpty());
        // A line may disappear only if the merge had to replace it: an empty section that is now
        // filled, or, for OpenCore, the false of the quirk that becomes true. Any other removed
        // line is a line of the user's that was touched.
        for (const QByteArray &line : diff.removed) {
            const QByteArray text = line.trimmed();
            QVERIFY2(text == "<array/>" || (!clover && text == "<false/>"), line.constData());
        }
        // The texts are split at LF, so in a CR LF file each line still ends with its CR. An added
        // line without one would leave the file with mixed line ends.
        for (const QByteArray &line : diff.added)
            QVERIFY2(line.endsWith('\r') == (lineBreak == "\r\n"), line.constData());
        // The net growth in lines must be the same as in the program's own layout of the two
        // files, one element a line. It fails if entries were crammed into one line or blank lines
        // were left behind.
        QCOMPARE(diff.added.size() - diff.removed.size(), elementLines(efi.config) - elementLines(backup));
        QCOMPARE(PlistLines::misindented(merged, unit), QByteArray());
        // In the CR LF rows each LF must belong to a CR LF, which also covers lines that were
        // there before.
        QCOMPARE(merged.count('\n'), lineBreak == "\r\n" ? merged.count("\r\n") : merged.count('\n'));

        const QMap<QString, QByteArray> once = treeSnapshot(efi.root);
        const MergeRun second = merge(efi, true);
        QCOMPARE(second.outcome, MergeOutcome::merged);
        QVERIFY(!second.wroteFiles);
        const QMap<QString, QByteArray> twice = treeSnapshot(efi.root);
        QVERIFY2(twice == once, qPrintable(treeChanges(once, twice)));
    }

    // A merge that only replaces an older table of the program's (rebuilt with other bytes) keeps
    // that table in ACPI-backup-N and leaves config.plist as it is, with no backup of it.
    void unchangedConfigurationIsNotBackedUp()
    {
        // Two merges of the same snippet. The first registers the table and changes config.plist;
        // the second finds the entry there already and has only the table's bytes to replace.
        Efi efi = makeEfi(false);
        QVERIFY(writePlist(efi.config, openCoreDocument({addEntry(u"SSDT-OWN.aml"_s)}, {}, {}, PlistDict())));
        QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_OC.plist"_s),
                           openCoreDocument({addEntry(u"SSDT-A.aml"_s)}, {}, {}, PlistDict())));
        writeFile(QDir(efi.tables).filePath(u"SSDT-OWN.aml"_s), "the user's own");
        // The table must carry the mark of the program's own. A foreign table of this name would
        // not be replaced: the new one would go in beside it under another name, and nothing would
        // be kept aside.
        const QByteArray first = TestFiles::programTable("A, first build");
        writeFile(QDir(efi.results).filePath(u"SSDT-A.aml"_s), first);
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        const QString folder = QFileInfo(efi.config).path();
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(u"config-backup-1.plist"_s)));
        // The state after the first merge. The second has to leave exactly these bytes.
        const QByteArray config = readFile(efi.config);

        const QByteArray rebuilt = TestFiles::programTable("A, rebuilt");
        writeFile(QDir(efi.results).filePath(u"SSDT-A.aml"_s), rebuilt);
        // From here on only the second merge is logged; the first one did make a backup and said
        // so.
        LogLines log;
        const MergeRun run = merge(efi, true);
        QVERIFY2(run.outcome == MergeOutcome::merged, qPrintable(log.messages().join(u'\n')));
        QVERIFY(run.wroteFiles);
        QCOMPARE(readFile(efi.config), config);
        QCOMPARE(readFile(QDir(efi.tables).filePath(u"SSDT-A.aml"_s)), rebuilt);
        // The table copy takes the first number free for both kinds of copy, as ever.
        QCOMPARE(readFile(QDir(folder).filePath(u"ACPI-backup-2/SSDT-A.aml"_s)), first);
        // The number 2 is now taken by the folder alone: no configuration backup goes with it,
        // because the configuration did not change.
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(u"config-backup-2.plist"_s)));
        QVERIFY(!log.hasPrefix(u"DEBUG"_s, u"正在备份当前config配置文件"_s));
        QVERIFY(!log.hasPrefix(u"DEBUG"_s, u"已成功备份文件到"_s));
        QVERIFY(!log.hasPrefix(u"DEBUG"_s, u"正在保存配置到路径"_s));
    }

    // The window's way: the plan first (what the user confirms), then its writes, once every file it
    // was made from is as it was; one changed in between stops it, naming the file, nothing written.
    void planThenApply_data()
    {
        QTest::addColumn<QString>("change"); // what changes between the plan and its writes
        QTest::newRow("nothing") << QString();
        QTest::newRow("the configuration edited") << u"config"_s;
        QTest::newRow("a table put where the new one goes") << u"table"_s;
        QTest::newRow("the results' table made again") << u"results"_s;
    }
    // Plans with one PatchMerge and applies with another, as the plan is meant to hold all that is
    // needed for the writes. Between the two the row changes one of the files the plan was made
    // from.
    void planThenApply()
    {
        QFETCH(QString, change);
        Efi efi = makeEfi(false);
        QVERIFY(writePlist(efi.config, openCoreDocument({addEntry(u"SSDT-OWN.aml"_s)}, {}, {}, PlistDict())));
        QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_OC.plist"_s),
                           openCoreDocument({addEntry(u"SSDT-A.aml"_s)}, {}, {}, PlistDict())));
        writeTables(efi, {u"SSDT-A.aml"_s});
        MergeRequest request;
        request.outputDir = efi.outputDir;
        request.configPath = efi.config;
        request.overwriteEFI = true;
        const QMap<QString, QByteArray> untouched = treeSnapshot(efi.root);
        PatchMerge planner;
        const std::optional<MergePlan> plan = planner.planMerge(request);
        QVERIFY(plan);
        // Planning must only read. The snapshot covers the results too, where a plan might
        // otherwise leave a file.
        QCOMPARE(treeSnapshot(efi.root), untouched);
        QCOMPARE(plan->tables.size(), 1);
        QVERIFY(!plan->changesNothing);
        QString changed;
        // A single added line break is enough, although the configuration means the same: the plan
        // compares what is on disk and not what it stands for.
        if (change == u"config"_s) {
            changed = efi.config;
            writeFile(efi.config, readFile(efi.config) + "\n");
        } else if (change == u"table"_s) {
            writeFile(QDir(efi.tables).filePath(u"SSDT-A.aml"_s), "the user's, meanwhile");
            // The first path it looked at that changed: the folder, which holds one file more.
            changed = efi.tables;
        } else if (change == u"results"_s) {
            changed = QDir(efi.results).filePath(u"SSDT-A.aml"_s);
            writeFile(changed, "compiled again");
        }
        // Taken after the change, so the comparison at the end shows that the refused plan left
        // the changed file alone as well.
        const QMap<QString, QByteArray> before = treeSnapshot(efi.root);

        LogLines log;
        PatchMerge writer;
        const MergeApplied applied = writer.applyPlan(*plan);
        const MergeOutcome outcome = applied.outcome;
        if (change.isEmpty()) {
            QCOMPARE(outcome, MergeOutcome::merged);
            QCOMPARE(applied.changedSincePlan, QString());
            // The text written is the one in the plan, byte for byte, so what the user confirmed
            // is what is saved.
            QCOMPARE(readFile(efi.config), plan->configText);
            QCOMPARE(readFile(QDir(efi.tables).filePath(u"SSDT-A.aml"_s)), QByteArray("table SSDT-A.aml"));
            QVERIFY(log.has(u"DEBUG"_s, u"=> 合并摘要:"_s));
            return;
        }
        // A changed file is an orderly stop and no failure: nothing was tried yet, and the user
        // can plan again.
        QCOMPARE(outcome, MergeOutcome::stopped);
        // The window names it too.
        QCOMPARE(applied.changedSincePlan, changed);
        QVERIFY(!writer.wroteFiles());
        QCOMPARE(treeSnapshot(efi.root), before);
        QVERIFY2(
            log.has(
                u"ERROR"_s,
                u"=> "_s + changed +
                    u" 在生成合并计划之后已被改动，合并计划已失效！已终止操作，未写入任何文件，请重新合并！\n"_s),
            qPrintable(log.messages().join(u'\n')));
    }

    // Every stop leaves the configuration, its folder and the results exactly as they were.
    void stopsLeaveEverythingUntouched_data()
    {
        // The position in this list is the link to the switch in the test below: the third name,
        // for instance, is case 2. A new name belongs at the end, together with its case, or the
        // numbers used there shift.
        QTest::addColumn<int>("index");
        const QStringList names{u"no configuration chosen"_s,
                                u"configuration missing"_s,
                                u"configuration of unknown kind"_s,
                                u"configuration that is no plist"_s,
                                u"ACPI that is no dictionary"_s,
                                u"no snippet for a Clover configuration"_s,
                                u"results without snippets"_s,
                                u"snippet that is no plist"_s,
                                u"OpenCore Add that is a dictionary"_s,
                                u"OpenCore Quirks that is a list"_s,
                                u"Clover DSDT that is a list"_s,
                                u"Clover DropTables that is a text"_s,
                                u"snippet Patch that is a dictionary"_s,
                                u"snippet Add entry that is a text"_s,
                                u"backup that cannot be written"_s,
                                u"ACPI folder that links out of the EFI"_s,
                                u"configuration nested too deep"_s,
                                u"snippet nested too deep"_s};
        for (int i = 0; i < names.size(); ++i)
            QTest::newRow(qPrintable(names.at(i))) << i;
    }

    // Each case spoils one thing in an otherwise good set-up and says how the merge must end: with
    // a stop (the default), an exception, or a failure. The checks after the switch are the same
    // for all, above all that nothing on disk changed.
    void stopsLeaveEverythingUntouched()
    {
        QFETCH(int, index);
        // These rows need a Clover configuration; the others are about OpenCore or do not depend
        // on the kind.
        const bool clover = index == 5 || index == 10 || index == 11;
        // The name of 245 letters with ".plist" has 251 characters and fits the usual limit of
        // 255. The backup adds "-backup-1" and would need 260, so the configuration can be made
        // but its backup cannot.
        Efi efi = makeEfi(clover, index == 14 ? QString(245, u'c') + u".plist"_s : u"config.plist"_s);
        QVERIFY(copySample(sample(clover ? cloverSample : openCoreSample), efi.config));
        copyFlat(_leastStrict, efi.results);
        std::optional<QString> config = efi.config;
        QString level = u"ERROR"_s;
        QString message;
        bool throws = false;
        bool failed = false;

        // QVERIFY in these helpers leaves only the helper, not the test. That is why the test asks
        // for a failure once more after the switch.
        const auto editConfig = [&efi](const std::function<void(PlistDict &)> &edit) {
            PlistDict root = readPlist(efi.config);
            edit(root);
            QVERIFY(writePlist(efi.config, root));
        };
        const auto editSnippet = [&efi](const std::function<void(PlistDict &)> &edit) {
            const QString path = QDir(efi.results).filePath(u"patches_OC.plist"_s);
            PlistDict root = readPlist(path);
            edit(root);
            QVERIFY(writePlist(path, root));
        };
        // Returns a reference into root, so an edit through it changes the document that is saved
        // afterwards. Root must have an ACPI dictionary, as the samples and the snippets do.
        const auto acpiOf = [](PlistDict &root) -> PlistDict & { return root.find(u"ACPI"_s)->asDict(); };

        switch (index) {
        case 0:
            config.reset();
            level = u"WARNING"_s;
            message = u"未选择目标 config.plist 文件！"_s;
            break;
        case 1:
            // The folder exists and only the file is missing, so the message must be about the
            // configuration.
            config = QDir(efi.root).filePath(u"EFI/OC/missing.plist"_s);
            level = u"WARNING"_s;
            message = u"未找到目标 config.plist 文件："_s + *config;
            break;
        case 2:
            // Readable but without any key that tells the boot loader. This is a warning, while a
            // damaged file in the next case is an error.
            QVERIFY(writePlist(efi.config, PlistDict{{u"Misc"_s, PlistDict()}}));
            level = u"WARNING"_s;
            message = u"=> 无法确定 config.plist 类型！\n"_s;
            break;
        case 3:
            // Not of an unknown kind: damaged, and the reader says where.
            writeFile(efi.config, "<plist><dict><key>ACPI</key>");
            message = u"=> 加载失败！失败原因: 解析文件内容时出错: "_s + efi.config +
                      u" 不是格式正确的 XML 文件 (第 1 行"_s;
            break;
        case 4:
            // ACPI itself has the wrong type, which is noticed while the file is being loaded: a
            // logged stop. A wrong type one level down, as in cases 8 to 13, ends in an exception.
            editConfig([](PlistDict &root) { root.insert(u"ACPI"_s, u"none"_s); });
            message = u"=> 加载失败！失败原因: ACPI 应为 dict，而是 string \n"_s;
            break;
        case 5:
            // The OpenCore snippet is still in the results. The merge must ask for the one that
            // fits the configuration and not take the other.
            QVERIFY(QFile::remove(QDir(efi.results).filePath(u"patches_Clover.plist"_s)));
            message = u"未找到补丁路径下 patches_Clover.plist 文件！已终止操作！\n"_s;
            break;
        case 6:
            // The folder remains, empty; a missing folder has a message of its own, which
            // noResultsFolder covers.
            for (const QString &name : QDir(efi.results).entryList(QDir::Files))
                QVERIFY(QFile::remove(QDir(efi.results).filePath(name)));
            level = u"WARNING"_s;
            message =
                u"在修补ACPI路径: "_s + efi.results +
                u" 下未找到 patches_OC.plist 和 patches_Clover.plist 文件!请先制作需要的ACPI补丁后再尝试！"_s;
            break;
        case 7:
            writeFile(QDir(efi.results).filePath(u"patches_OC.plist"_s), "<plist><dict>");
            message = u"=> 加载失败！失败原因: 解析文件内容时出错: "_s;
            break;
        case 8:
            editConfig([&](PlistDict &root) { acpiOf(root).insert(u"Add"_s, PlistDict()); });
            // From here on several cases expect an exception. Its text names the file, the
            // section, the type wanted and the type found, and says that nothing was changed.
            throws = true;
            message = u"config.plist 中的 ACPI.Add 应为 array，而是 dict，未做任何修改"_s;
            break;
        case 9:
            editConfig([&](PlistDict &root) { acpiOf(root).insert(u"Quirks"_s, PlistArray()); });
            throws = true;
            message = u"config.plist 中的 ACPI.Quirks 应为 dict，而是 array，未做任何修改"_s;
            break;
        case 10:
            editConfig([&](PlistDict &root) { acpiOf(root).insert(u"DSDT"_s, PlistArray()); });
            throws = true;
            message = u"config.plist 中的 ACPI.DSDT 应为 dict，而是 array，未做任何修改"_s;
            break;
        case 11:
            editConfig([&](PlistDict &root) { acpiOf(root).insert(u"DropTables"_s, u"DMAR"_s); });
            throws = true;
            message = u"config.plist 中的 ACPI.DropTables 应为 array，而是 string，未做任何修改"_s;
            break;
        case 12:
            // The same mistake as in case 8 but in the snippet: the message must name
            // patches_OC.plist, so the user knows which of the two files to look at.
            editSnippet([&](PlistDict &root) { acpiOf(root).insert(u"Patch"_s, PlistDict()); });
            throws = true;
            message = u"patches_OC.plist 中的 ACPI.Patch 应为 array，而是 dict，未做任何修改"_s;
            break;
        case 13:
            // Four entries come from the generators, so the stray text is the fifth, and the
            // message counts from one.
            editSnippet(
                [&](PlistDict &root) { acpiOf(root).find(u"Add"_s)->asArray().append(u"SSDT-X.aml"_s); });
            throws = true;
            message = u"patches_OC.plist 中的 ACPI.Add 的第 5 项应为 dict，而是 string，未做任何修改"_s;
            break;
        case 14:
            // One name longer than the file system allows: the backup cannot be written, even by root.
            failed = true;
            message = u"无法写入文件 "_s + QDir(QFileInfo(efi.config).path()).filePath(QString(245, u'c')) +
                      u"-backup-1.plist: "_s;
            break;
        case 15: {
            // The tables would be written (and the EFI's read) outside the EFI.
            const QString outside = QDir(efi.root).filePath(u"elsewhere"_s);
            QVERIFY(QDir().mkpath(outside));
            QVERIFY(QDir(efi.acpi).removeRecursively());
            QVERIFY(QFile::link(outside, efi.acpi));
            message = u"=> 合并已拒绝: 以下链接指向 "_s + QFileInfo(efi.config).path() +
                      u" 之外，合并不会经链接读取或写入 EFI 之外的文件:\n   ACPI 目录: "_s + efi.acpi +
                      u" 是一个链接，指向 "_s + outside;
            break;
        }
        case 16:
            // Level 513 opens on line 516.
            writeFile(efi.config, TestFiles::nestedPlist(30000));
            message = u"=> 加载失败！失败原因: 解析文件内容时出错: "_s + efi.config +
                      u" 第 516 行, 第 6 列: 字典和数组嵌套超过 512 层"_s;
            break;
        case 17: {
            const QString snippet = QDir(efi.results).filePath(u"patches_OC.plist"_s);
            writeFile(snippet, TestFiles::nestedPlist(30000));
            message = u"=> 加载失败！失败原因: 解析文件内容时出错: "_s + snippet +
                      u" 第 516 行, 第 6 列: 字典和数组嵌套超过 512 层"_s;
            break;
        }
        }
        if (QTest::currentTestFailed())
            return;

        // Taken after the switch: the damage done on purpose belongs to the state that must be
        // left alone.
        const QMap<QString, QByteArray> before = treeSnapshot(efi.root);
        LogLines log;
        const MergeRun run = merge(efi.outputDir, config, true);
        const QMap<QString, QByteArray> after = treeSnapshot(efi.root);
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        QVERIFY(!run.wroteFiles);
        if (throws) {
            // An exception leaves no outcome, so this tells a merge that threw from one that
            // merely logged the same text.
            QVERIFY2(!run.outcome, "the merge should have ended on a failure");
            QVERIFY2(run.failure.startsWith(message), qPrintable(run.failure));
        } else if (failed) {
            // Compared by their beginning, because the reason from the system that follows can
            // differ between platforms.
            QCOMPARE(run.outcome, MergeOutcome::failed);
            QVERIFY2(log.hasPrefix(u"ERROR"_s, message), qPrintable(log.messages().join(u'\n')));
            QVERIFY(log.has(u"ERROR"_s, u"合并失败!\n"_s));
        } else {
            QCOMPARE(run.outcome, MergeOutcome::stopped);
            QVERIFY2(log.hasPrefix(level, message), qPrintable(log.messages().join(u'\n')));
        }
    }

    // A value the merge could only write back changed stops it before anything is written, in any
    // section, naming where it is; the same value in an exact form merges and comes back as it was.
    void valuesTheWriterCannotKeep_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("named"); // empty: the merge goes through
        // Ten letters cannot be complete Base64, which comes in groups of four. A reader that
        // guesses some bytes would write back something other than what stands here.
        QTest::newRow("placeholder in PlatformInfo")
            << u"<data>ESIzRFVm</data>"_s << u"<data>FILLTHISIN</data>"_s
            << u"PlatformInfo/Generic/ROM: <data> 不是带填充的有效 Base64 文本: \"FILLTHISIN\""_s;
        // The same text without its "==": a lenient reader accepts it, but writing it back would
        // add the padding and so change the user's file.
        QTest::newRow("missing padding in DeviceProperties")
            << u"<data>AQAAAA==</data>"_s << u"<data>AQAAAA</data>"_s
            << u"DeviceProperties/Add/PciRoot(0x0)/Pci(0x1b,0x0)/layout-id: <data>"_s;
        // Here the length is right but the last letter is not: one byte needs only part of it, and
        // "B" sets a bit in the unused rest. Encoding the byte again would give "RA==" and no
        // longer "RB==".
        QTest::newRow("stray bits in ACPI/Patch")
            << u"<data>ESIzRA==</data>"_s << u"<data>ESIzRB==</data>"_s << u"ACPI/Patch[0]/Find: <data>"_s;
        // Line breaks and blanks inside the element do not belong to the value, so this form is
        // exact and the merge goes through.
        QTest::newRow("data over lines")
            << u"<data>ESIzRFVm</data>"_s << u"<data>\n\t\t\tESIz\n\t\t\tRFVm\n\t\t</data>"_s << QString();
    }

    void valuesTheWriterCannotKeep()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, named);
        Efi efi = makeEfi(false);
        QString text = TestFiles::readText(sample(openCoreSample));
        // The text to be replaced must occur once only. Otherwise a second value would be damaged
        // as well, and the count of one value in the message would be wrong.
        QCOMPARE(text.count(from), 1);
        text.replace(from, to);
        writeFile(efi.config, text.toUtf8());
        copyFlat(_leastStrict, efi.results);

        const QMap<QString, QByteArray> before = treeSnapshot(efi.root);
        LogLines log;
        const MergeRun run = merge(efi, true);
        if (named.isEmpty()) {
            QVERIFY2(run.outcome == MergeOutcome::merged,
                     qPrintable(run.failure + log.messages().join(u'\n')));
            // Compares every section but ACPI, which the merge is meant to change, with the
            // sample; the bytes written over several lines must read as the same data.
            const PlistDict original = PlistParser().loadPlist(sample(openCoreSample)).map;
            const PlistDict merged = PlistParser().loadPlist(efi.config).map;
            for (const QString &key : original.keys()) {
                if (key != u"ACPI"_s)
                    QVERIFY2(merged.value(key) == original.value(key), qPrintable(key));
            }
            return;
        }
        QCOMPARE(run.outcome, MergeOutcome::stopped);
        QVERIFY(!run.wroteFiles);
        const QMap<QString, QByteArray> after = treeSnapshot(efi.root);
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        // One message for one value. The number in it and the path below it have to agree with the
        // single replacement made above.
        const QStringList errors = log.messages().filter(u"ERROR => config.plist 中有 1 个值无法原样写回"_s);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(u"\n   "_s + named), qPrintable(errors.first()));
        QVERIFY(errors.first().contains(u"已终止操作，未写入任何文件！"_s));
    }

    // Without "Results" the merge says so and stops; its look-up makes nothing.
    void noResultsFolder()
    {
        Efi efi = makeEfi(false);
        QVERIFY(copySample(sample(openCoreSample), efi.config));
        // Only "Results" goes; the output folder above it stays, as after choosing a folder in
        // which nothing was generated yet.
        QVERIFY(QDir(efi.results).removeRecursively());
        const QMap<QString, QByteArray> before = treeSnapshot(efi.root);
        LogLines log;
        const MergeRun run = merge(efi, true);
        QCOMPARE(run.outcome, MergeOutcome::stopped);
        QVERIFY2(log.has(u"WARNING"_s, u"修补ACPI路径不存在: "_s + efi.results),
                 qPrintable(log.messages().join(u'\n')));
        QCOMPARE(treeSnapshot(efi.root), before);
        QVERIFY(!QFileInfo::exists(efi.results));

        // A mistyped output folder: named in the warning, and made neither it nor its parent.
        const QString typo = QDir(efi.root).filePath(u"typo"_s);
        LogLines again;
        QCOMPARE(merge(typo, efi.config, true).outcome, MergeOutcome::stopped);
        QVERIFY2(again.has(u"WARNING"_s, u"修补ACPI路径不存在: "_s + typo + u"/Results"_s),
                 qPrintable(again.messages().join(u'\n')));
        QCOMPARE(treeSnapshot(efi.root), before);
        QVERIFY(!QFileInfo::exists(typo));
    }

    // A save that fails is reported as a failed merge, never as done.
    void failedSave()
    {
        Efi efi = makeEfi(false);
        QVERIFY(copySample(sample(openCoreSample), efi.config));
        copyFlat(_leastStrict, efi.results);
        // A folder of that name stands where the merged copy should be saved, so the write fails
        // for any user, whatever the permissions.
        QVERIFY(QDir().mkpath(QDir(efi.results).filePath(u"config.plist"_s)));
        LogLines log;
        const MergeRun run = merge(efi, false);
        QCOMPARE(run.outcome, MergeOutcome::failed);
        // A failed save must not count as a write, or the caller would tell the user that
        // something had changed.
        QVERIFY(!run.wroteFiles);
        QVERIFY(log.has(u"ERROR"_s, u"合并失败!\n"_s));
        QVERIFY(log.hasPrefix(u"ERROR"_s, u"写入文件失败! 失败原因: 无法写入文件 "_s +
                                              QDir(efi.results).filePath(u"config.plist"_s) + u": "_s));
        QVERIFY(!log.has(u"DEBUG"_s, u"合并已完成!\n"_s));
        // The reason must come from the system; this is the text Qt gives when it has no reason to
        // report.
        QVERIFY(!log.messages().join(u'\n').contains(u"Unknown error"_s));
    }

    // Not in place, a configuration picked from the results folder itself is backed up before it
    // is replaced.
    void configurationInsideResultsIsBackedUp()
    {
        Efi efi = makeEfi(false);
        copyFlat(_leastStrict, efi.results);
        // Here the chosen configuration and the place for the merged copy are the same file, so
        // saving "a copy" would replace the user's only one.
        const QString config = QDir(efi.results).filePath(u"config.plist"_s);
        QVERIFY(copySample(sample(openCoreSample), config));
        const QByteArray original = readFile(config);
        QCOMPARE(merge(efi.outputDir, config, false).outcome, MergeOutcome::merged);
        QCOMPARE(readFile(QDir(efi.results).filePath(u"config-backup-1.plist"_s)), original);
        QVERIFY(readFile(config) != original);
    }

    // An older table of the program's that a new one replaces with other bytes is kept first, in
    // ACPI-backup-N beside config-backup-N.plist (the same N), never in the table folder; the log
    // names it and its copy. A table that already holds the new bytes is left alone; one that is
    // not the program's stays as it is, and the new one goes in under a name of its own.
    void usersTablesAreKeptBesideTheBackup_data()
    {
        QTest::addColumn<bool>("clover");
        QTest::addColumn<QStringList>("present"); // in the configuration's folder; "/" ends a folder
        QTest::addColumn<QByteArray>("own");      // the EFI's SSDT-A.aml; empty: none
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("kept");
        // A table marked as the program's. The difference between these bytes and a plain text
        // like "own A" decides whether an existing file may be replaced.
        const QByteArray ours = TestFiles::programTable("older A");
        QTest::newRow("OpenCore, older table of ours") << false << QStringList() << ours << 1 << true;
        QTest::newRow("Clover, older table of ours in patched") << true << QStringList() << ours << 1 << true;
        QTest::newRow("OpenCore, the user's own table")
            << false << QStringList() << QByteArray("own A") << 1 << false;
        QTest::newRow("Clover, the user's own table")
            << true << QStringList() << QByteArray("own A") << 1 << false;
        // Overwrites the first four bytes, the signature, and leaves the rest of the header. The
        // program's id alone does not make a table one that an SSDT may replace.
        QTest::newRow("the program's id on another kind of table")
            << false << QStringList() << QByteArray("DSDT") + ours.mid(4) << 1 << false;
        // The same text as the new table gets below, so there is nothing to replace and nothing to
        // keep.
        QTest::newRow("same bytes: nothing kept")
            << false << QStringList() << QByteArray("new A") << 1 << false;
        QTest::newRow("no table of that name") << false << QStringList() << QByteArray() << 1 << false;
        QTest::newRow("second merge")
            << false << QStringList{u"config-backup-1.plist"_s, u"ACPI-backup-1/"_s} << ours << 2 << true;
        // The configuration's number 1 would be free, but the folder's is taken. With something to
        // keep, both move on to 2, so that the pair can be recognised by its number.
        QTest::newRow("stale table backup: both take the next number")
            << false << QStringList{u"ACPI-backup-1/"_s} << ours << 2 << true;
        // Nothing is kept here, so no table folder is needed and the configuration's backup may
        // use 1 in spite of the old folder.
        QTest::newRow("stale table backup, nothing kept")
            << false << QStringList{u"ACPI-backup-1/"_s} << QByteArray("new A") << 1 << false;
    }

    void usersTablesAreKeptBesideTheBackup()
    {
        QFETCH(bool, clover);
        QFETCH(QStringList, present);
        QFETCH(QByteArray, own);
        QFETCH(int, number);
        QFETCH(bool, kept);
        Efi efi = makeEfi(clover);
        const QString folder = QFileInfo(efi.config).path();
        if (clover) {
            QVERIFY(writePlist(efi.config, cloverDocument(stringsOf({u"SSDT-OWN.aml"_s}), {}, {}, false)));
            QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_Clover.plist"_s),
                               cloverDocument(stringsOf({u"SSDT-A.aml"_s, u"SSDT-B.aml"_s}), {}, {}, false)));
        } else {
            // The entry SSDT-OWN.aml has a file in the EFI too; it shares no name with the new
            // tables and must come through unchanged.
            QVERIFY(
                writePlist(efi.config, openCoreDocument({addEntry(u"SSDT-OWN.aml"_s)}, {}, {}, PlistDict())));
            QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_OC.plist"_s),
                               openCoreDocument({addEntry(u"SSDT-A.aml"_s), addEntry(u"SSDT-B.aml"_s)}, {},
                                                {}, PlistDict())));
        }
        writeFile(QDir(efi.results).filePath(u"SSDT-A.aml"_s), "new A");
        writeFile(QDir(efi.results).filePath(u"SSDT-B.aml"_s), "new B");
        writeFile(QDir(efi.tables).filePath(u"SSDT-OWN.aml"_s), "the user's own");
        // An empty value stands for no file at all and not for an empty file.
        if (!own.isEmpty())
            writeFile(QDir(efi.tables).filePath(u"SSDT-A.aml"_s), own);
        for (const QString &name : present) {
            if (name.endsWith(u'/'))
                QVERIFY(QDir().mkpath(QDir(folder).filePath(name)));
            else
                writeFile(QDir(folder).filePath(name), "earlier backup");
        }
        const QByteArray original = readFile(efi.config);
        // The state before becomes the expected state by adding only what the merge may do.
        // Whatever else appears in the folder then fails the comparison.
        QMap<QString, QByteArray> expected = treeSnapshot(folder);

        LogLines log;
        const MergeRun run = merge(efi, true);
        QVERIFY2(run.outcome == MergeOutcome::merged, qPrintable(run.failure + log.messages().join(u'\n')));

        // Everything in the folder as it was but the merged configuration, its backup, the tables
        // and the kept copy: no file left aside, no copy among the tables.
        const QString acpi = QDir(folder).relativeFilePath(efi.tables);
        const QString backup = u"config-backup-"_s + QString::number(number) + u".plist"_s;
        const QString keptFolder = u"ACPI-backup-"_s + QString::number(number);
        // Taken from the result itself: what the configuration holds is tested elsewhere, and here
        // only the files around it count.
        expected.insert(u"config.plist"_s, "file:" + readFile(efi.config));
        expected.insert(backup, "file:" + original);
        // Someone else's table keeps its name; the new one takes a name of its own.
        const bool usersOwn = !own.isEmpty() && own != "new A" && !kept;
        expected.insert(acpi + (usersOwn ? u"/SSDT-A-TABRI.aml"_s : u"/SSDT-A.aml"_s), "file:new A");
        expected.insert(acpi + u"/SSDT-B.aml"_s, "file:new B");
        if (kept) {
            expected.insert(keptFolder, "folder");
            expected.insert(keptFolder + u"/SSDT-A.aml"_s, "file:" + own);
        }
        const QMap<QString, QByteArray> after = treeSnapshot(folder);
        QVERIFY2(after == expected, qPrintable(treeChanges(expected, after)));

        const QString target = QDir(efi.tables).filePath(u"SSDT-A.aml"_s);
        const QString copy = QDir(folder).filePath(keptFolder + u"/SSDT-A.aml"_s);
        const QString warning = u"注意: "_s + target + u" 已被新生成的同名表替换，原文件已备份到: "_s + copy;
        // Counted rather than looked for, so a row without a kept table also shows that the
        // warning is missing.
        QCOMPARE(log.count(u"WARNING"_s, warning), kept ? 1 : 0);
        if (kept) {
            // Said once the merge stands: a backup the rollback takes back is never announced.
            const QStringList lines = log.messages();
            QVERIFY(lines.indexOf(u"WARNING "_s + warning) >
                    lines.indexOf(u"DEBUG 已成功备份文件到: "_s + QDir(folder).filePath(backup)));
        }
        QVERIFY(log.has(u"DEBUG"_s, u"已成功备份文件到: "_s + QDir(folder).filePath(backup)));
    }

    // The snippet's tables must be plain .aml names that the results folder holds: the merge stops
    // before writing anything, naming every entry that is not (a table whose compile failed, a
    // name that leads out of the table folder, one that is no table).
    void snippetThatDoesNotMatchTheTables_data()
    {
        QTest::addColumn<bool>("clover");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QStringList>("names"); // "<no Path>": an OpenCore entry without one
        QTest::addColumn<QStringList>("problems");
        // The two reasons that many rows share. The texts are compared whole, with the section,
        // the number of the entry counted from one, and the name in quotes.
        const QString missing = u": 结果目录中没有这个文件 (它的编译可能失败了)"_s;
        const QString notPlain = u": 不是单纯的文件名 (不能含有 \"/\"、\"\\\" 或 \"..\")"_s;
        QTest::newRow("compile failed") << false << true << QStringList{u"SSDT-A.aml"_s, u"SSDT-GPRW.aml"_s}
                                        << QStringList{u"ACPI.Add 第 2 项 \"SSDT-GPRW.aml\""_s + missing};
        QTest::newRow("compile failed, into Results")
            << false << false << QStringList{u"SSDT-GPRW.aml"_s}
            << QStringList{u"ACPI.Add 第 1 项 \"SSDT-GPRW.aml\""_s + missing};
        // Such a name would be written outside the table folder. The file it leads to is created
        // below, so the refusal cannot come from its being missing.
        QTest::newRow("parent folder") << false << true << QStringList{u"../evil.aml"_s}
                                       << QStringList{u"ACPI.Add 第 1 项 \"../evil.aml\""_s + notPlain};
        QTest::newRow("absolute path") << false << true << QStringList{u"/etc/hostname"_s}
                                       << QStringList{u"ACPI.Add 第 1 项 \"/etc/hostname\""_s + notPlain};
        QTest::newRow("backslash") << false << true << QStringList{u"..\\evil.aml"_s}
                                   << QStringList{u"ACPI.Add 第 1 项 \"..\\evil.aml\""_s + notPlain};
        QTest::newRow("dot dot") << false << true << QStringList{u".."_s}
                                 << QStringList{u"ACPI.Add 第 1 项 \"..\""_s + notPlain};
        QTest::newRow("empty name") << false << true << QStringList{QString()}
                                    << QStringList{u"ACPI.Add 第 1 项 \"\": 名称为空"_s};
        QTest::newRow("no Path") << false << true << QStringList{u"SSDT-A.aml"_s, u"<no Path>"_s}
                                 << QStringList{u"ACPI.Add 第 2 项: 没有文本形式的 Path"_s};
        // SSDT-A.dsl exists in the results, so it is the extension and not a missing file that is
        // refused.
        QTest::newRow("source, not a table")
            << false << true << QStringList{u"SSDT-A.dsl"_s}
            << QStringList{u"ACPI.Add 第 1 项 \"SSDT-A.dsl\": 不是 .aml 文件"_s};
        // The second entry is good and is not listed; the numbers 1 and 3 show that the merge goes
        // on after the first bad one and counts all entries.
        QTest::newRow("every entry named")
            << false << true << QStringList{u"../evil.aml"_s, u"SSDT-A.aml"_s, u"SSDT-GPRW.aml"_s}
            << QStringList{u"ACPI.Add 第 1 项 \"../evil.aml\""_s + notPlain,
                           u"ACPI.Add 第 3 项 \"SSDT-GPRW.aml\""_s + missing};
        QTest::newRow("Clover, compile failed")
            << true << true << QStringList{u"SSDT-A.aml"_s, u"SSDT-X.aml"_s}
            << QStringList{u"ACPI.SortedOrder 第 2 项 \"SSDT-X.aml\""_s + missing};
        QTest::newRow("Clover, parent folder")
            << true << true << QStringList{u"../../config.plist"_s}
            << QStringList{u"ACPI.SortedOrder 第 1 项 \"../../config.plist\""_s + notPlain};
    }

    void snippetThatDoesNotMatchTheTables()
    {
        QFETCH(bool, clover);
        QFETCH(bool, inPlace);
        QFETCH(QStringList, names);
        QFETCH(QStringList, problems);
        Efi efi = makeEfi(clover);
        PlistArray tables;
        // "<no Path>" is a marker of this test: for it the entry is made without the key, which an
        // empty name could not express.
        for (const QString &name : names) {
            if (clover)
                tables.append(name);
            else if (name == u"<no Path>"_s)
                tables.append(PlistDict{{u"Comment"_s, u"no path"_s}, {u"Enabled"_s, true}});
            else
                tables.append(addEntry(name));
        }
        const QString snippet = clover ? u"patches_Clover.plist"_s : u"patches_OC.plist"_s;
        if (clover) {
            QVERIFY(writePlist(efi.config, cloverDocument(stringsOf({}), {}, {}, false)));
            QVERIFY(writePlist(QDir(efi.results).filePath(snippet), cloverDocument(tables, {}, {}, false)));
        } else {
            QVERIFY(writePlist(efi.config, openCoreDocument({}, {}, {}, PlistDict())));
            QVERIFY(writePlist(QDir(efi.results).filePath(snippet),
                               openCoreDocument(tables, {}, {}, PlistDict())));
        }
        writeFile(QDir(efi.results).filePath(u"SSDT-A.aml"_s), "A");
        writeFile(QDir(efi.results).filePath(u"SSDT-A.dsl"_s), "source of A");
        // What the bad names lead to exists: the names are refused as names.
        writeFile(QDir(efi.outputDir).filePath(u"evil.aml"_s), "outside the results");
        // A table of the user's with the name of a good entry. The stop has to come before it is
        // touched, even in rows where only another entry is bad.
        writeFile(QDir(efi.tables).filePath(u"SSDT-A.aml"_s), "the user's own A");

        const QMap<QString, QByteArray> before = treeSnapshot(efi.root);
        LogLines log;
        const MergeRun run = merge(efi, inPlace);
        const QMap<QString, QByteArray> after = treeSnapshot(efi.root);
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        QCOMPARE(run.outcome, MergeOutcome::stopped);
        QVERIFY(!run.wroteFiles);
        // The whole message: the two places that disagree, one indented line for each problem, and
        // what to do. Comparing it whole also fails on a problem too many.
        const QString message = u"=> "_s + snippet + u" 与 "_s + efi.results + u" 中的表不一致:\n   "_s +
                                problems.join(u"\n   "_s) +
                                u"\n请重新生成这些补丁后再合并！已终止操作，未写入任何文件！\n"_s;
        QVERIFY2(log.has(u"ERROR"_s, message), qPrintable(log.messages().join(u'\n')));
        // The backup comes first among the writes, so its line must not appear: the check of the
        // names belongs before it.
        QVERIFY(!log.has(u"DEBUG"_s, u"正在备份当前config配置文件..."_s));
    }

    // A snippet with no tables, patches or drops has nothing to merge: no backup, no table copied
    // unregistered, no configuration rewritten; the merge says so and stops.
    void snippetWithNothingToMerge_data()
    {
        QTest::addColumn<bool>("clover");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QByteArray>("snippet");
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        QTest::newRow("OpenCore, <dict/>") << false << true << head + "<dict/>\n</plist>";
        QTest::newRow("OpenCore, <dict/>, into Results") << false << false << head + "<dict/>\n</plist>";
        // The quirk alone is no reason to merge: it only serves patches and drops that are to be
        // matched.
        QTest::newRow("OpenCore, empty sections and a quirk")
            << false << true
            << head + "<dict><key>ACPI</key><dict><key>Add</key><array/><key>Delete</key><array/>"
                      "<key>Patch</key><array/><key>Quirks</key><dict><key>NormalizeHeaders</key><true/>"
                      "</dict></dict></dict>\n</plist>";
        QTest::newRow("Clover, empty sections")
            << true << true
            << head + "<dict><key>ACPI</key><dict><key>DSDT</key><dict><key>Patches</key><array/></dict>"
                      "<key>DropTables</key><array/><key>SortedOrder</key><array/><key>FixHeaders</key>"
                      "<true/></dict></dict>\n</plist>";
    }

    void snippetWithNothingToMerge()
    {
        QFETCH(bool, clover);
        QFETCH(bool, inPlace);
        QFETCH(QByteArray, snippet);
        Efi efi = makeEfi(clover);
        QVERIFY(copySample(sample(clover ? cloverSample : openCoreSample), efi.config));
        const QString name = clover ? u"patches_Clover.plist"_s : u"patches_OC.plist"_s;
        // Written as raw text because the rows need forms such as a bare "<dict/>", which the
        // document builders above do not produce.
        writeFile(QDir(efi.results).filePath(name), snippet);
        // With an empty snippet this table would be copied without anything to load it, so it must
        // stay where it is.
        writeFile(QDir(efi.results).filePath(u"SSDT-A.aml"_s), "a table no snippet names");

        const QMap<QString, QByteArray> before = treeSnapshot(efi.root);
        LogLines log;
        const MergeRun run = merge(efi, inPlace);
        const QMap<QString, QByteArray> after = treeSnapshot(efi.root);
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        QCOMPARE(run.outcome, MergeOutcome::stopped);
        QVERIFY(!run.wroteFiles);
        QVERIFY2(log.has(u"WARNING"_s, u"=> "_s + name +
                                           u" 中没有需要合并的 SSDT 表、Patch 补丁或 Drop 补丁！已终止操作，"
                                           u"未写入任何文件！\n"_s),
                 qPrintable(log.messages().join(u'\n')));
        QVERIFY(!log.has(u"DEBUG"_s, u"合并已完成!\n"_s));
    }

    // ---- rules on small documents ------------------------------------------------------------

    void kindOfConfiguration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("failed");
        const auto doc = [](const QString &body) {
            return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"_s + body +
                   u"</dict></plist>"_s;
        };
        // The kinds travel as int, which Qt Test can store in a column and print without the type
        // being registered.
        const int openCore = int(PlistType::openCore);
        const int clover = int(PlistType::clover);
        const int unknown = int(PlistType::unknown);
        // Add alone would point to OpenCore. SortedOrder belongs to Clover only and outweighs it,
        // as some users have leftovers of the other loader.
        QTest::newRow("Add and SortedOrder: Clover")
            << doc(u"<key>ACPI</key><dict><key>Add</key><array/><key>SortedOrder</key><array/></dict>"_s)
            << clover << false;
        QTest::newRow("only PlatformInfo: OpenCore")
            << doc(u"<key>PlatformInfo</key><dict/>"_s) << openCore << false;
        QTest::newRow("only SMBIOS: Clover") << doc(u"<key>SMBIOS</key><dict/>"_s) << clover << false;
        QTest::newRow("Delete: OpenCore")
            << doc(u"<key>ACPI</key><dict><key>Delete</key><array/></dict>"_s) << openCore << false;
        QTest::newRow("DropTables: Clover")
            << doc(u"<key>ACPI</key><dict><key>DropTables</key><array/></dict>"_s) << clover << false;
        QTest::newRow("neither") << doc(u"<key>Misc</key><dict/>"_s) << unknown << false;
        // SMBIOS alone would make this Clover, but an ACPI of the wrong type is an error first,
        // and the kind stays unknown.
        QTest::newRow("ACPI a text") << doc(u"<key>ACPI</key><string/><key>SMBIOS</key><dict/>"_s) << unknown
                                     << true;
        QTest::newRow("no plist") << u"plain text"_s << unknown << false;
    }

    void kindOfConfiguration()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(bool, failed);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config.plist"_s);
        writeFile(path, text.toUtf8());
        // Kind and error are two separate answers: "neither" is unknown without an error, and a
        // text that is no plist is unknown with one.
        const PlistInfo info = PatchMerge().getPlistInfo(path);
        QCOMPARE(int(info.type), kind);
        QCOMPARE(info.error.has_value(), failed);
        // A path without a file must be answered as unknown, too, and not end in an exception.
        QCOMPARE(int(PatchMerge().getPlistInfo(dir.filePath(u"missing.plist"_s)).type),
                 int(PlistType::unknown));
    }

    // OpenCore: an entry is recognised by its Path, its Find and Replace, its table ids; every entry of
    // the user's stays where it is, as it is (a twin too, and text entries); what the user lacks is
    // appended.
    void openCoreSections()
    {
        Efi efi = makeEfi(false);
        const QByteArray find = QByteArray::fromHex("5F535441");
        const QByteArray replace = QByteArray::fromHex("58535441");
        // Placed twice in the user's list, with another patch between. Merging must neither remove
        // the second nor count the pair as one.
        const PlistDict twin = openCorePatch(u"user's rename"_s, find, replace);
        // Holds two entries with the same Path and a text that is no entry at all, all of which
        // have to come back in this order.
        const PlistArray usersAdd{addEntry(u"SSDT-A.aml"_s, u"old A"_s), u"stray text"_s,
                                  addEntry(u"SSDT-B.aml"_s), addEntry(u"SSDT-A.aml"_s, u"another old A"_s)};
        const PlistArray usersPatch{twin, openCorePatch(u"other"_s, find, QByteArray::fromHex("59535441")),
                                    twin};
        // The length is given because the id contains zeros: made from the text alone, the array
        // would end after "CpuPm" and have five bytes instead of eight.
        const PlistArray usersDelete{
            openCoreDelete(u"old CpuPm drop"_s, "SSDT", QByteArray("CpuPm\0\0\0", 8)),
            openCoreDelete(u"keep"_s, "SSDT", QByteArray("Cpu0Ist\0", 8))};
        QVERIFY(writePlist(efi.config, openCoreDocument(usersAdd, usersPatch, usersDelete,
                                                        PlistDict{{u"FadtEnableReset"_s, false},
                                                                  {u"NormalizeHeaders"_s, true}})));
        // Each section brings something the user has, under another comment. Add and Delete also
        // bring something new. The patch has ids of zeros where the user's has none, and must
        // still be recognised by Find and Replace.
        QVERIFY(writePlist(
            QDir(efi.results).filePath(u"patches_OC.plist"_s),
            openCoreDocument(
                {addEntry(u"SSDT-A.aml"_s, u"new A"_s), addEntry(u"SSDT-C.aml"_s)},
                {openCorePatch(u"new rename"_s, find, replace, QByteArray(8, '\0'), QByteArray(4, '\0'))},
                {openCoreDelete(u"new CpuPm drop"_s, "SSDT", QByteArray("CpuPm\0\0\0", 8)),
                 openCoreDelete(u"new CpuSsdt drop"_s, "SSDT", QByteArray("CpuSsdt\0", 8))},
                PlistDict{{u"NormalizeHeaders"_s, false}})));
        writeTables(efi, {u"SSDT-A.aml"_s, u"SSDT-C.aml"_s});
        LogLines log;
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        const PlistDict root = readPlist(efi.config);
        // The user's three entries and the stray text as they were, then SSDT-C.aml. The comment
        // "new A" must not appear anywhere.
        QCOMPARE(valueAt(root, {u"ACPI"_s, u"Add"_s}).toArray(),
                 usersAdd + PlistArray{addEntry(u"SSDT-C.aml"_s)});
        QCOMPARE(valueAt(root, {u"ACPI"_s, u"Patch"_s}).toArray(), usersPatch);
        QCOMPARE(valueAt(root, {u"ACPI"_s, u"Delete"_s}).toArray(),
                 usersDelete +
                     PlistArray{openCoreDelete(u"new CpuSsdt drop"_s, "SSDT", QByteArray("CpuSsdt\0", 8))});
        // A quirk the snippet holds as false leaves the user's setting on.
        QCOMPARE(valueAt(root, {u"ACPI"_s, u"Quirks"_s, u"NormalizeHeaders"_s}), PlistValue(true));

        QVERIFY(
            log.has(u"DEBUG"_s, u"=> 已找到相同 SSDT 表 SSDT-A.aml，保留 config.plist 中原有的条目..."_s));
        // One of the snippet's two tables is new, so the line says 1 and not 2.
        QVERIFY(log.has(u"DEBUG"_s, u"=> 正在添加 1 个 SSDT 表..."_s));
        // Both of the user's twins match the new patch, so both comments are named, although only
        // one new entry is left out.
        QVERIFY(log.has(u"DEBUG"_s,
                        u"=> 已找到相同 Patch 补丁，保留 config.plist 中原有的条目 (user's rename, "
                        u"user's rename)，不添加重复的..."_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 正在检查目标 Drop 补丁（共 2 个）..."_s));
        // The stray text is the one malformed entry: it is reported and left for the user to
        // repair.
        QVERIFY(log.has(u"ERROR"_s, u"\n注意: 已找到 1 个格式错误的 SSDT 表,请修复 config.plist！"_s));
        // NormalizeHeaders is on: the drop's id with padding zeros may not match; the all-zero ids
        // of the patch draw nothing.
        QCOMPARE(log.count(u"WARNING"_s, u"\n注意: NormalizeHeaders 已启用，且表 ID 包含不可打印字符！"_s),
                 1);
        QVERIFY(log.has(u"WARNING"_s, u"Dropped table 可能无法匹配或应用！\n"_s));
        QVERIFY(!log.has(u"WARNING"_s, u"Patch 可能无法匹配或应用！\n"_s));
        // Nothing is switched here, so the line that announces a change of the quirk must be
        // missing as well.
        QVERIFY(!log.has(u"DEBUG"_s, u"=> 更新 NormalizeHeaders 为 true"_s));
    }

    // Clover: names equal, patches by bytes, drops by signature and id; the user's lists stay as they
    // are (a name listed twice too); a true FixHeaders is set, a false one never switches the user's off.
    void cloverSections_data()
    {
        QTest::addColumn<bool>("userFixHeaders");
        QTest::addColumn<bool>("snippetFixHeaders");
        QTest::addColumn<bool>("expected");
        // "User on, snippet off" is the row that matters most: copying the snippet's value would
        // switch the user's setting off.
        QTest::newRow("user on, snippet off") << true << false << true;
        QTest::newRow("user off, snippet on") << false << true << true;
        QTest::newRow("both off") << false << false << false;
    }

    void cloverSections()
    {
        QFETCH(bool, userFixHeaders);
        QFETCH(bool, snippetFixHeaders);
        QFETCH(bool, expected);
        Efi efi = makeEfi(true);
        const QByteArray find = QByteArray::fromHex("5F505453");
        // The two patches search for the same bytes and write different ones. Only the first is
        // the same as the snippet's, so recognising by Find alone would not do.
        QVERIFY(writePlist(efi.config,
                           cloverDocument(stringsOf({u"SSDT-A.aml"_s, u"SSDT-X.aml"_s, u"SSDT-A.aml"_s}),
                                          {cloverPatch(u"old"_s, find, "ZPTS"), u"junk"_s,
                                           cloverPatch(u"keep"_s, find, "XPTS")},
                                          {cloverDrop(u"SSDT"_s, u"CpuPm"_s), cloverDrop(u"DMAR"_s, u"x"_s)},
                                          userFixHeaders)));
        QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_Clover.plist"_s),
                           cloverDocument(stringsOf({u"SSDT-A.aml"_s}), {cloverPatch(u"new"_s, find, "ZPTS")},
                                          {cloverDrop(u"SSDT"_s, u"CpuPm"_s)}, snippetFixHeaders)));
        writeTables(efi, {u"SSDT-A.aml"_s});
        LogLines log;
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        const PlistDict root = readPlist(efi.config);
        // The new table is already listed, so nothing is appended, and the name that stands there
        // twice stays twice.
        QCOMPARE(namesOf(valueAt(root, {u"ACPI"_s, u"SortedOrder"_s})),
                 (QStringList{u"SSDT-A.aml"_s, u"SSDT-X.aml"_s, u"SSDT-A.aml"_s}));
        // "old" and not "new": the user's entry is kept with its own comment, and the text entry
        // keeps its place between the two patches.
        QCOMPARE(commentsOf(valueAt(root, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s})),
                 (QStringList{u"old"_s, u"<string>"_s, u"keep"_s}));
        QCOMPARE(valueAt(root, {u"ACPI"_s, u"DropTables"_s}).toArray(),
                 (PlistArray{cloverDrop(u"SSDT"_s, u"CpuPm"_s), cloverDrop(u"DMAR"_s, u"x"_s)}));
        QCOMPARE(valueAt(root, {u"ACPI"_s, u"FixHeaders"_s}), PlistValue(expected));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 正在检查 SSDT - CpuPm..."_s));
        QVERIFY(log.has(u"ERROR"_s, u"\n注意: 已找到 1 个格式错误的 Patch 补丁,请修复 config.plist！"_s));
        // The configuration had its SortedOrder: nothing is seeded.
        QVERIFY(!log.hasPrefix(u"DEBUG"_s, u"=> config.plist 中没有 SortedOrder"_s));
    }

    // Header checks of OpenCore entries, by the configuration's NormalizeHeaders: each new patch and
    // drop whose ids may not match draws the two warnings once, and is merged all the same.
    void headerChecks_data()
    {
        QTest::addColumn<bool>("normalize");
        QTest::addColumn<QByteArray>("tableId");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("warned");
        // With NormalizeHeaders on, zeros after "ABC" are bytes that cannot be printed, and the
        // tables' own ids may have been rewritten. An id of zeros only, in the next row, stands
        // for "any table" and draws nothing.
        QTest::newRow("on, ABC and zero padding")
            << true << QByteArray("ABC\0\0\0\0\0", 8) << QByteArray() << true;
        QTest::newRow("on, all zero") << true << QByteArray(8, '\0') << QByteArray(4, '\0') << false;
        QTest::newRow("on, no ids") << true << QByteArray() << QByteArray() << false;
        // DEL is the edge of the range: 0x7E is the last ASCII character that can be printed.
        QTest::newRow("on, a DEL byte") << true << QByteArray("\x7F") << QByteArray("SSDT") << true;
        QTest::newRow("on, printable") << true << QByteArray("CpuPm???") << QByteArray("SSDT") << false;
        // With the quirk off it is the question mark that may not match, since only normalizing
        // would have put it into the header. In the row before, with the quirk on, the same
        // character is fine.
        QTest::newRow("off, question mark") << false << QByteArray() << QByteArray("SS?T") << true;
        QTest::newRow("off, zero padding")
            << false << QByteArray("ABC\0\0\0\0\0", 8) << QByteArray() << false;
    }

    void headerChecks()
    {
        QFETCH(bool, normalize);
        QFETCH(QByteArray, tableId);
        QFETCH(QByteArray, signature);
        QFETCH(bool, warned);
        Efi efi = makeEfi(false);
        QVERIFY(writePlist(efi.config,
                           openCoreDocument({}, {}, {}, PlistDict{{u"NormalizeHeaders"_s, normalize}})));
        PlistDict drop = openCoreDelete(u"drop"_s, "SSDT", QByteArray("CpuPm\0\0\0", 8));
        // The ids of the row replace those of the template, so the drop and the patch below are
        // checked with the same bytes.
        drop.insert(u"OemTableId"_s, tableId);
        drop.insert(u"TableSignature"_s, signature);
        QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_OC.plist"_s),
                           openCoreDocument({}, {openCorePatch(u"rename"_s, "A", "B", tableId, signature)},
                                            {drop}, PlistDict{{u"NormalizeHeaders"_s, normalize}})));
        LogLines log;
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        const QString first = normalize ? u"\n注意: NormalizeHeaders 已启用，且表 ID 包含不可打印字符！"_s
                                        : u"\n注意: NormalizeHeaders 未启用，且表 ID 包含 '?' 字符！"_s;
        // One patch and one drop give the first line twice, and each gives its own second line
        // once. A count above that would mean that an entry was checked twice.
        QCOMPARE(log.count(u"WARNING"_s, first), warned ? 2 : 0);
        QCOMPARE(log.count(u"WARNING"_s, u"Patch 可能无法匹配或应用！\n"_s), warned ? 1 : 0);
        QCOMPARE(log.count(u"WARNING"_s, u"Dropped table 可能无法匹配或应用！\n"_s), warned ? 1 : 0);
        const PlistDict root = readPlist(efi.config);
        // The warning does not hold an entry back: both are in the merged file whether or not they
        // were warned about.
        QCOMPARE(commentsOf(valueAt(root, {u"ACPI"_s, u"Patch"_s})), QStringList{u"rename"_s});
        QCOMPARE(commentsOf(valueAt(root, {u"ACPI"_s, u"Delete"_s})), QStringList{u"drop"_s});
    }

    // A NormalizeHeaders that is no boolean is reported at the end instead of the manual steps.
    void quirkOfTheWrongKindIsReported()
    {
        Efi efi = makeEfi(false);
        QVERIFY(writePlist(efi.config,
                           openCoreDocument({}, {}, {}, PlistDict{{u"NormalizeHeaders"_s, u"yes"_s}})));
        // The snippet wants the quirk on, so the user's text "yes" is replaced by a real true,
        // while the error still points out that something was wrong.
        QVERIFY(writePlist(
            QDir(efi.results).filePath(u"patches_OC.plist"_s),
            openCoreDocument({addEntry(u"SSDT-A.aml"_s)}, {}, {}, PlistDict{{u"NormalizeHeaders"_s, true}})));
        writeTables(efi, {u"SSDT-A.aml"_s});
        LogLines log;
        QCOMPARE(merge(efi, false).outcome, MergeOutcome::merged);
        QVERIFY(log.has(u"ERROR"_s, u"注意: 合并过程中发现潜在错误,请检查并修复！"_s));
        // This merge does not write into the EFI, so the manual steps would normally be listed;
        // the request to check the errors takes their place.
        QVERIFY(!log.hasPrefix(u"WARNING"_s, u"你需要手动"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 更新 NormalizeHeaders 为 true"_s));
        QCOMPARE(valueAt(readPlist(QDir(efi.results).filePath(u"config.plist"_s)),
                         {u"ACPI"_s, u"Quirks"_s, u"NormalizeHeaders"_s}),
                 PlistValue(true));
    }

    // Only PlatformInfo: OpenCore, and the saved file holds all four sections.
    void sectionsAreCreated()
    {
        Efi efi = makeEfi(false);
        QVERIFY(writePlist(efi.config, PlistDict{{u"PlatformInfo"_s, PlistDict()}}));
        // Built by hand because the snippet must have no Patch, Delete or Quirks at all;
        // openCoreDocument would write them empty.
        QVERIFY(
            writePlist(QDir(efi.results).filePath(u"patches_OC.plist"_s),
                       PlistDict{{u"ACPI"_s, PlistDict{{u"Add"_s, PlistArray{addEntry(u"SSDT-A.aml"_s)}}}}}));
        writeTables(efi, {u"SSDT-A.aml"_s});
        LogLines log;
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        const PlistDict acpi = readPlist(efi.config).value(u"ACPI"_s).toDict();
        // Order counts in this comparison. The sections that nothing was merged into are created
        // too, empty.
        QCOMPARE(acpi.keys(), (QStringList{u"Add"_s, u"Patch"_s, u"Delete"_s, u"Quirks"_s}));
        QCOMPARE(acpi.value(u"Add"_s).toArray().size(), 1);
        QVERIFY(log.has(u"DEBUG"_s, u"=> 未找到 Patch 补丁！跳过..."_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 未找到需要更新的 Quirks 配置！跳过..."_s));
        // An OpenCore configuration: its table goes into ACPI, not into a Clover "patched".
        QVERIFY(log.has(u"DEBUG"_s, u"准备复制 SSDT 文件..."_s));
        QCOMPARE(readFile(QDir(efi.acpi).filePath(u"SSDT-A.aml"_s)), QByteArray("table SSDT-A.aml"));
    }

    // Clover without SortedOrder: the tables it already loads from ACPI/patched go first, the
    // DSDT and the disabled ones left out; a second merge writes nothing.
    void cloverSeedsSortedOrder()
    {
        Efi efi = makeEfi(true);
        PlistDict config = cloverDocument(std::nullopt, {}, {}, std::nullopt);
        // Written in lower case although the file is SSDT-OFF.aml, which shows that the disabled
        // names are compared without regard to case.
        config.find(u"ACPI"_s)->asDict().insert(u"DisabledAML"_s, stringsOf({u"ssdt-off.aml"_s}));
        QVERIFY(writePlist(efi.config, config));
        // SSDT-2.AML and SSDT-10.aml test both the natural order and an extension in capitals. The
        // DSDT and the text file must not be listed.
        for (const QString &name :
             {u"DSDT.aml"_s, u"SSDT-10.aml"_s, u"SSDT-2.AML"_s, u"SSDT-OFF.aml"_s, u"notes.txt"_s})
            writeFile(QDir(efi.tables).filePath(name), name.toUtf8());
        // An older SSDT-NEW of the program's: listed among those loaded, and replaced.
        writeFile(QDir(efi.tables).filePath(u"SSDT-NEW.aml"_s), TestFiles::programTable("older"));
        QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_Clover.plist"_s),
                           cloverDocument(stringsOf({u"SSDT-NEW.aml"_s}), {}, {}, false)));
        writeFile(QDir(efi.results).filePath(u"SSDT-NEW.aml"_s), "new table");
        LogLines log;
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        const PlistDict once = readPlist(efi.config);
        // SSDT-NEW.aml is among the loaded tables and in the snippet, yet it must stand here once.
        // SSDT-OFF.aml is missing because it is disabled.
        QCOMPARE(namesOf(valueAt(once, {u"ACPI"_s, u"SortedOrder"_s})),
                 (QStringList{u"SSDT-2.AML"_s, u"SSDT-10.aml"_s, u"SSDT-NEW.aml"_s}));
        QVERIFY(log.hasPrefix(u"DEBUG"_s, u"=> config.plist 中没有 SortedOrder"_s));
        QCOMPARE(readFile(QDir(efi.tables).filePath(u"SSDT-NEW.aml"_s)), QByteArray("new table"));
        // The configuration has no FixHeaders and the snippet says false, so the key must not be
        // created.
        QCOMPARE(valueAt(once, {u"ACPI"_s, u"FixHeaders"_s}).isNull(), true);

        const QMap<QString, QByteArray> onceTree = treeSnapshot(efi.root);
        // Now SortedOrder exists, so seeding does not take place again and the names are found as
        // they were left.
        const MergeRun second = merge(efi, true);
        QCOMPARE(second.outcome, MergeOutcome::merged);
        QVERIFY(!second.wroteFiles);
        QCOMPARE(treeSnapshot(efi.root), onceTree);
    }

    // The backup takes the first free number, beside the configuration, whatever its name.
    void backupNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first") << u"config.plist"_s << QStringList{} << u"config-backup-1.plist"_s;
        QTest::newRow("first gap") << u"config.plist"_s
                                   << QStringList{u"config-backup-1.plist"_s, u"config-backup-3.plist"_s}
                                   << u"config-backup-2.plist"_s;
        // Without an extension the number goes to the end. A dot at the very start, as in
        // ".config", does not begin an extension, and with several dots only the last one does.
        QTest::newRow("no extension") << u"README"_s << QStringList{} << u"README-backup-1"_s;
        QTest::newRow("leading dot only") << u".config"_s << QStringList{} << u".config-backup-1"_s;
        QTest::newRow("two dots") << u"my.config.plist"_s << QStringList{} << u"my.config-backup-1.plist"_s;
        // The "@" is a mark of this test for a link that leads nowhere. Such a name does not exist
        // when the link is followed, but it is taken all the same, and writing to it would create
        // a file elsewhere.
        QTest::newRow("dangling link taken")
            << u"config.plist"_s << QStringList{u"@config-backup-1.plist"_s} << u"config-backup-2.plist"_s;
    }

    void backupNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        Efi efi = makeEfi(false, name);
        const QDir folder = QFileInfo(efi.config).dir();
        for (const QString &file : present) {
            if (file.startsWith(u'@'))
                QVERIFY(QFile::link(folder.filePath(u"nowhere/at/all"_s), folder.filePath(file.mid(1))));
            else
                writeFile(folder.filePath(file), "x");
        }
        // The kind of the configuration is read from its content, so a file called README is
        // merged like any other.
        QVERIFY(writePlist(efi.config, openCoreDocument({}, {}, {}, PlistDict())));
        QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_OC.plist"_s),
                           openCoreDocument({addEntry(u"SSDT-A.aml"_s)}, {}, {}, PlistDict())));
        writeTables(efi, {u"SSDT-A.aml"_s});
        const QByteArray original = readFile(efi.config);
        LogLines log;
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        QCOMPARE(readFile(folder.filePath(expected)), original);
        QVERIFY(log.has(u"DEBUG"_s, u"已成功备份文件到: "_s + folder.filePath(expected)));
        // Earlier backups must keep their bytes. The links are passed over, as there is nothing to
        // read behind them.
        for (const QString &file : present) {
            if (!file.startsWith(u'@'))
                QCOMPARE(readFile(folder.filePath(file)), QByteArray("x"));
        }
    }

    // Only ".aml" files directly in the results folder are copied, each replacing an older one of the
    // program's (kept beside the backup).
    void onlyCompiledTablesAreCopied()
    {
        Efi efi = makeEfi(false);
        QVERIFY(writePlist(efi.config, openCoreDocument({}, {}, {}, PlistDict())));
        QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_OC.plist"_s),
                           openCoreDocument({addEntry(u"SSDT-A.aml"_s)}, {}, {}, PlistDict())));
        writeFile(QDir(efi.results).filePath(u"SSDT-A.aml"_s), "new A");
        writeFile(QDir(efi.results).filePath(u"SSDT-A.dsl"_s), "source");
        // A compiled table that the snippet does not name. It is not expected in the EFI, where
        // nothing would load it.
        writeFile(QDir(efi.results).filePath(u"SSDT-B.AML"_s), "upper case");
        QVERIFY(QDir().mkpath(QDir(efi.results).filePath(u"sub"_s)));
        writeFile(QDir(efi.results).filePath(u"sub/SSDT-C.aml"_s), "in a subfolder");
        writeFile(QDir(efi.tables).filePath(u"SSDT-A.aml"_s), TestFiles::programTable("old A"));
        LogLines log;
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        // Hidden files are listed too, so that a temporary file left by the copy would be seen.
        // The empty "patched" folder does not count, because only files are asked for.
        QCOMPARE(QDir(efi.tables).entryList(QDir::Files | QDir::Hidden), (QStringList{u"SSDT-A.aml"_s}));
        QCOMPARE(readFile(QDir(efi.acpi).filePath(u"../ACPI-backup-1/SSDT-A.aml"_s)),
                 TestFiles::programTable("old A"));
        QCOMPARE(readFile(QDir(efi.tables).filePath(u"SSDT-A.aml"_s)), QByteArray("new A"));
        QVERIFY(log.has(u"DEBUG"_s, u"正在拷贝 \" SSDT-A.aml \" 到 "_s + efi.tables + u" 目录..."_s));
    }

    // Without an ACPI folder nothing is copied and the user is told where the tables go.
    void missingTableFolder()
    {
        Efi efi = makeEfi(true);
        // Takes away ACPI/patched and leaves ACPI. The merge of the configuration still goes
        // through, and the folder is not made again behind the user's back.
        QVERIFY(QDir(efi.tables).removeRecursively());
        QVERIFY(writePlist(efi.config, cloverDocument(stringsOf({}), {}, {}, false)));
        QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_Clover.plist"_s),
                           cloverDocument(stringsOf({u"SSDT-A.aml"_s}), {}, {}, false)));
        writeFile(QDir(efi.results).filePath(u"SSDT-A.aml"_s), "A");
        LogLines log;
        QCOMPARE(merge(efi, true).outcome, MergeOutcome::merged);
        QVERIFY(log.has(u"DEBUG"_s, u"未找到目录: "_s + efi.tables));
        QVERIFY(log.has(u"DEBUG"_s, u"请手动将 "_s + efi.results + u" 目录下所有 .aml 文件,拷贝到 "_s +
                                        efi.tables + u" 目录下！"_s));
        QVERIFY(!QFileInfo::exists(efi.tables));
    }

    // The laptop's results merged into an EFI that has tables of its own, the firmware being the
    // one the results were made from: a user table the new ones cover goes (its file kept in
    // ACPI-backup-1), a new table that would declare what a kept user table declares, or what the
    // user's renames bring in or take away, is added disabled and named; then the EFI boots in
    // acpiexec as the boot loader hands its tables on, without an error the user's own EFI does
    // not show, while the same tables all enabled would show one.
    void mergeBesideTheUsersTables_data()
    {
        QTest::addColumn<bool>("clover");
        QTest::addColumn<QStringList>("userTables"); // "fixture.asl=SSDT-NAME.aml", in load order
        QTest::addColumn<QStringList>("renames");    // "FIND>REPLACE"
        QTest::addColumn<bool>("sortedOrder");       // Clover: the configuration lists its tables
        QTest::addColumn<QStringList>("superseded"); // user tables that go
        QTest::addColumn<QStringList>("disabled");   // new tables added disabled
        QTest::addColumn<QStringList>("lines");      // the warnings naming them, by their phrases
                                                     // ("a|b": one line holding a and b; %1: the
                                                     // boot folder, %2: the table list, %3: the
                                                     // patch section)
        const QString ec = u"\\_SB.PCI0.LPCB.EC"_s;
        const QString off = u"新表已以停用状态添加"_s;
        const QString ecTable = u"SSDT-EC-USBX-LAPTOP.aml"_s;
        // Beside a table of the user's that declares the same: the user's stays as it is.
        const auto beside = [&](const QString &table, const QString &users, const QString &objects) {
            // Builds the two phrases for "both define the same": first the tables and the objects,
            // then the consequence. They are looked for in one and the same line, so that a
            // warning cannot mix up two tables.
            return table + u" 与 EFI 中的 "_s + users + u" 都定义了 "_s + objects + u"|为免重复定义，"_s +
                   off + u"，"_s + users + u" 保持原样"_s;
        };
        const QString remade = u"请按 EFI 加载后重新生成; "_s + off;
        // Five situations for each boot loader, ten rows in all. Expected lines are the same for
        // both but for the names of the sections, which the test fills in.
        for (const bool clover : {false, true}) {
            const char *kind = clover ? "Clover" : "OpenCore";
            // The user's table was not made by the program, so it has precedence, and the new one
            // is added but switched off.
            QTest::addRow("%s: the user's EC stays, the new EC table goes in off", kind)
                << clover << QStringList{u"user_ssdt_ec.asl=SSDT-EC.aml"_s} << QStringList{} << false
                << QStringList{} << QStringList{ecTable}
                << QStringList{beside(ecTable, u"SSDT-EC.aml"_s, ec)};
            // The older table is the program's own and all it defines is in the new one, so here
            // the old one gives way and nothing is switched off.
            QTest::addRow("%s: an older EC table of the program's goes for the new one", kind)
                << clover << QStringList{u"older_tabri_ssdt_ec.asl=SSDT-EC.aml"_s} << QStringList{} << false
                << QStringList{u"SSDT-EC.aml"_s} << QStringList{}
                << QStringList{
                       u"注意: SSDT-EC.aml 已由新表 "_s + ecTable + u" 取代 (它定义的 "_s + ec +
                       u" 新表中都有定义)|已从 %2 中移除|原文件已移到: %1/ACPI-backup-1/SSDT-EC.aml"_s};
            // One table of the user's declares what all three new ones bring, so all three go in
            // off, each with a line naming its own object. The first table shares nothing and must
            // not be mentioned.
            QTest::addRow("%s: an all-in-one table stays", kind)
                << clover
                << QStringList{u"user_unrelated_method.asl=SSDT-DTGP.aml"_s,
                               u"user_all_in_one.asl=SSDT-X1C7.aml"_s}
                << QStringList{} << true << QStringList{}
                << QStringList{ecTable, u"SSDT-PNLF.aml"_s, u"SSDT-PMC.aml"_s}
                << QStringList{beside(ecTable, u"SSDT-X1C7.aml"_s, ec),
                               beside(u"SSDT-PNLF.aml"_s, u"SSDT-X1C7.aml"_s, u"\\_SB.PCI0.GFX0.PNLF"_s),
                               beside(u"SSDT-PMC.aml"_s, u"SSDT-X1C7.aml"_s, u"\\_SB.PCI0.LPCB.PMCR"_s)};
            // One line per table for what the renames take away, with the names before and after;
            // the EC the firmware has once renamed is no choice.
            QTest::addRow("%s: the user renames the devices the new tables use", kind)
                << clover << QStringList{} << QStringList{u"GFX0>IGPU"_s, u"EC0_>EC__"_s} << true
                << QStringList{} << QStringList{ecTable, u"SSDT-PNLF.aml"_s}
                << QStringList{
                       u"SSDT-PNLF.aml 按固件名 GFX0 生成, 而 EFI 把它改名为 IGPU (config.plist 的 %3 "
                       u"\"GFX0 to IGPU\")|"_s +
                           remade,
                       ecTable + u": 固件 (经 config.plist 的 %3 \"EC0_ to EC__\" 改名后) 已提供 "_s + ec +
                           u"，不需要这个表："_s + off,
                       ecTable +
                           u" 按固件名 EC0 生成, 而 EFI 把它改名为 EC (config.plist 的 %3 \"EC0_ to EC__\")|"_s +
                           remade};
            // The control: with nothing in common there must be no warning, nothing switched off
            // and nothing removed.
            QTest::addRow("%s: a table that shares nothing stays beside the new ones", kind)
                << clover << QStringList{u"user_unrelated_method.asl=SSDT-DTGP.aml"_s} << QStringList{}
                << false << QStringList{} << QStringList{} << QStringList{};
        }
    }
    void mergeBesideTheUsersTables()
    {
        QFETCH(bool, clover);
        QFETCH(QStringList, userTables);
        QFETCH(QStringList, renames);
        QFETCH(bool, sortedOrder);
        QFETCH(QStringList, superseded);
        QFETCH(QStringList, disabled);
        QFETCH(QStringList, lines);
        Efi efi = makeEfi(clover);
        copyFlat(_laptopResults, efi.results);
        const QString boot = QFileInfo(efi.config).path();
        QStringList names;
        QString error;
        for (const QString &entry : userTables) {
            names << compileUserTable(entry, efi.tables, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        PlistArray patches;
        for (const QString &entry : renames)
            patches << userRename(entry, clover);
        // With sortedOrder false the key is left out, so the merge has to find the user's tables
        // in the folder. Those rows have at most one such table, which makes the order certain.
        if (clover) {
            QVERIFY(writePlist(efi.config,
                               cloverDocument(sortedOrder ? std::optional(stringsOf(names)) : std::nullopt,
                                              patches, {}, false)));
        } else {
            // OpenCore's own sample, with the user's tables and renames.
            PlistDict root = readPlist(sample(openCoreSample));
            PlistArray add;
            for (const QString &name : names)
                add << addEntry(name, u"the user's "_s + name);
            // toDict gives a copy, so the changed ACPI has to be put back into root afterwards.
            PlistDict acpi = root.value(u"ACPI"_s).toDict();
            acpi.insert(u"Add"_s, add);
            acpi.insert(u"Patch"_s, patches);
            root.insert(u"ACPI"_s, acpi);
            QVERIFY(writePlist(efi.config, root));
        }
        // Kept outside the boot folder, where it is neither taken for a backup nor seen by the
        // merge.
        const QString original = efi.work->filePath(u"original.plist"_s);
        QVERIFY(QFile::copy(efi.config, original));
        QMap<QString, QByteArray> userFiles;
        for (const QString &name : names)
            userFiles.insert(name, readFile(QDir(efi.tables).filePath(name)));
        // The user's EFI as it boots before the merge.
        const EfiLoad::Loaded before =
            bootAcpi(efi.config, clover, _laptopFirmware, efi.work->filePath(u"boot-before"_s), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        LogLines log;
        // The request is filled in by hand because the helper merge() has no place for the
        // machine, and without the firmware's DSDT the merge could not tell what the renames
        // change.
        PatchMerge merger;
        MergeRequest request;
        request.outputDir = efi.outputDir;
        request.configPath = efi.config;
        request.overwriteEFI = true;
        request.machine = _laptop->dsdt.get();
        QCOMPARE(merger.mergePlist(request), MergeOutcome::merged);
        const QStringList messages = log.messages();
        QVERIFY2(messages.filter(u"ERROR "_s).isEmpty(), qPrintable(messages.join(u'\n')));

        // The lines that name the tables, each once, and no other of their kind.
        const QString list = clover ? u"ACPI.SortedOrder"_s : u"ACPI.Add"_s;
        const QString patchSection = clover ? u"ACPI.DSDT.Patches"_s : u"ACPI.Patch"_s;
        // The two kinds of decision that concern a table: added but off, or replacing an older
        // one. Comparing the number first makes sure that no further line of these kinds goes
        // unnoticed.
        const QStringList named =
            log.holding(u"WARNING"_s, {u"以停用状态添加"_s}) + log.holding(u"WARNING"_s, {u"已由新表"_s});
        QVERIFY2(named.size() == lines.size(), qPrintable(named.join(u'\n')));
        for (const QString &line : lines) {
            // The placeholders are filled in before the split, and each phrase must then be found
            // in the same line. The text of the row itself is not changed, since the replacement
            // works on a copy.
            const QStringList phrases = QString(line)
                                            .replace(u"%1"_s, boot)
                                            .replace(u"%2"_s, list)
                                            .replace(u"%3"_s, patchSection)
                                            .split(u'|');
            QVERIFY2(log.holding(u"WARNING"_s, phrases).size() == 1,
                     qPrintable(phrases.join(u" … "_s) + u"\n\n"_s + named.join(u'\n')));
        }

        // What the configuration loads now.
        const PlistDict merged = readPlist(efi.config);
        // What is left of the user's tables, in their old order; the new ones are expected after
        // them in the order of the actions.
        QStringList keptNames;
        for (const QString &name : names) {
            if (!superseded.contains(name))
                keptNames << name;
        }
        if (clover) {
            const QStringList order = namesOf(valueAt(merged, {u"ACPI"_s, u"SortedOrder"_s}));
            QStringList expectedOrder = keptNames;
            for (const QString &name : laptopActions)
                expectedOrder << name + u".aml"_s;
            QCOMPARE(order, expectedOrder);
            // Sorted on both sides, because it does not matter in which order tables are listed as
            // off.
            QStringList off = namesOf(valueAt(merged, {u"ACPI"_s, u"DisabledAML"_s}));
            off.sort();
            QStringList expectedOff = disabled;
            expectedOff.sort();
            QCOMPARE(off, expectedOff);
        } else {
            // The state is written behind the name, so one comparison checks the order, the names
            // and the switches together.
            QStringList adds;
            for (const PlistValue &entry : valueAt(merged, {u"ACPI"_s, u"Add"_s}).toArray())
                adds << entry.toDict().value(u"Path"_s).toString() +
                            (entry.toDict().value(u"Enabled"_s).toBoolean() ? u""_s : u" (disabled)"_s);
            QStringList expectedAdds = keptNames;
            for (const QString &name : laptopActions)
                expectedAdds << name + u".aml"_s +
                                    (disabled.contains(name + u".aml"_s) ? u" (disabled)"_s : u""_s);
            QCOMPARE(adds, expectedAdds);
        }
        // The user's files: the superseded ones moved beside the backup, the others where they were;
        // the new tables copied, disabled or not, so that one can be switched on later.
        for (const QString &name : names) {
            const QString kept = QDir(boot).filePath(u"ACPI-backup-1/"_s + name);
            if (superseded.contains(name)) {
                QVERIFY2(!QFileInfo::exists(QDir(efi.tables).filePath(name)), qPrintable(name));
                QCOMPARE(readFile(kept), userFiles.value(name));
            } else {
                QCOMPARE(readFile(QDir(efi.tables).filePath(name)), userFiles.value(name));
                QVERIFY(!QFileInfo::exists(kept));
            }
        }
        for (const QString &name : laptopActions)
            QVERIFY(QFileInfo::exists(QDir(efi.tables).filePath(name + u".aml"_s)));
        QCOMPARE(readFile(QDir(boot).filePath(u"config-backup-1.plist"_s)), readFile(original));

        // The merged EFI boots with no error the user's own EFI lacks.
        const EfiLoad::Loaded after =
            bootAcpi(efi.config, clover, _laptopFirmware, efi.work->filePath(u"boot-after"_s), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(newErrors(after, before).isEmpty(),
                 qPrintable(newErrors(after, before).join(u'\n') + u"\n\n"_s + after.output));
        // Every table of both enabled, the superseded ones put back: what the merge kept the
        // user from.
        PlistDict everything = merged;
        PlistDict acpi = everything.value(u"ACPI"_s).toDict();
        for (const QString &name : superseded)
            QVERIFY(QFile::copy(QDir(boot).filePath(u"ACPI-backup-1/"_s + name),
                                QDir(efi.tables).filePath(name)));
        if (clover) {
            acpi.remove(u"DisabledAML"_s);
            // The superseded tables go first, where the user's stood before, so that the new ones
            // collide with them as they would have.
            acpi.insert(u"SortedOrder"_s, stringsOf(superseded) + acpi.value(u"SortedOrder"_s).toArray());
        } else {
            PlistArray add;
            for (const QString &name : superseded)
                add << addEntry(name);
            add += acpi.value(u"Add"_s).toArray();
            // asDict gives access to the entry itself, so the switch is changed in the list that
            // is then saved.
            for (PlistValue &entry : add)
                entry.asDict().insert(u"Enabled"_s, true);
            acpi.insert(u"Add"_s, add);
        }
        everything.insert(u"ACPI"_s, acpi);
        const QString allOn = QDir(boot).filePath(u"all-enabled.plist"_s);
        QVERIFY(writePlist(allOn, everything));
        const EfiLoad::Loaded naive =
            bootAcpi(allOn, clover, _laptopFirmware, efi.work->filePath(u"boot-all"_s), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Holds in both directions: where the merge switched something off or removed it, loading
        // everything must show new errors, and where it did neither, there must be none.
        QCOMPARE(newErrors(naive, before).isEmpty(), disabled.isEmpty() && superseded.isEmpty());
        // The errors must be of the kinds the decisions are meant to prevent: an object declared
        // twice, or a reference to a name that the renames took away.
        if (!newErrors(naive, before).isEmpty())
            QVERIFY2(newErrors(naive, before).filter(u"AE_ALREADY_EXISTS"_s).size() +
                             newErrors(naive, before).filter(u"AE_NOT_FOUND"_s).size() >
                         0,
                     qPrintable(naive.output));

        if (!clover) {
            QString output;
            const QStringList issuesBefore = ocvalidateIssues(original, &output);
            const QStringList issuesAfter = ocvalidateIssues(efi.config, &output);
            for (const QString &issue : issuesAfter)
                QVERIFY2(issuesBefore.contains(issue),
                         qPrintable(u"ocvalidate: "_s + issue + u'\n' + output));
        }
    }

    // Results that record the EFI they were made for: merged into another EFI, into that one once
    // one of its tables changed, or made on the bare firmware while the tables are loaded as an
    // EFI boots, the plan's first line says so before anything is written; the merge goes on.
    void resultsMadeFor_data()
    {
        // "made" says for which EFI the results were recorded: this one, another, this one before
        // a table changed, or none. "bootedFor" says how the tables now loaded were loaded. The
        // line is empty where the two agree.
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("bootedFor");
        QTest::addColumn<QString>("line");
        QTest::newRow("for this EFI") << u"this"_s << u"this"_s << QString();
        QTest::newRow("on the firmware, merged so") << QString() << QString() << QString();
        QTest::newRow("for another EFI")
            << u"other"_s << u"this"_s
            << u"这些表是按 EFI %other 的启动方式生成的, 而这次合并到的是另一个 EFI (%this): 建议按这个 EFI 加载后重新生成"_s;
        QTest::newRow("for this EFI, one of its tables changed since")
            << u"changed"_s << QString()
            << u"这些表是按 EFI %this 的启动方式生成的, 而它的 ACPI/SSDT-OWN.aml 此后已改动: 建议按 EFI 加载后重新生成"_s;
        QTest::newRow("on the firmware, the tables now loaded as booted")
            << QString() << u"this"_s
            << u"这些表是按固件本身生成的, 而已加载的表是按 EFI %this 的启动方式加载的: 建议重新生成后再合并"_s;
    }
    void resultsMadeFor()
    {
        QFETCH(QString, made);
        QFETCH(QString, bootedFor);
        QFETCH(QString, line);
        Efi efi = makeEfi(false);
        QVERIFY(writePlist(efi.config, openCoreDocument({addEntry(u"SSDT-OWN.aml"_s)}, {}, {}, PlistDict())));
        writeFile(QDir(efi.tables).filePath(u"SSDT-OWN.aml"_s), "the user's table");
        QVERIFY(writePlist(QDir(efi.results).filePath(u"patches_OC.plist"_s),
                           openCoreDocument({addEntry(u"SSDT-A.aml"_s)}, {}, {}, PlistDict())));
        writeTables(efi, {u"SSDT-A.aml"_s});
        const Efi other = makeEfi(false);
        QVERIFY(writePlist(other.config, openCoreDocument({}, {}, {}, PlistDict())));
        // The record is made from the configuration and the tables as they are at this moment, so
        // the edit of the table below comes after it and makes it out of date.
        if (!made.isEmpty()) {
            const EfiConfig config = EfiConfig::read(made == u"other"_s ? other.config : efi.config);
            writeFile(QDir(efi.results).filePath(ResultsOrigin::recordName),
                      ResultsOrigin::of(config, EfiFolder::read(config)).recordBytes());
        }
        if (made == u"changed"_s)
            writeFile(QDir(efi.tables).filePath(u"SSDT-OWN.aml"_s), "the user's table, edited");
        // The rows cannot know the temporary paths, so they carry marks that are replaced here,
        // once both folders exist.
        line.replace(u"%this"_s, efi.config).replace(u"%other"_s, other.config);

        MergeRequest request;
        request.outputDir = efi.outputDir;
        request.configPath = efi.config;
        request.overwriteEFI = true;
        request.bootedFor = bootedFor.isEmpty() ? QString() : efi.config;
        // The plan is made twice: here on its own, to look at its lines and show that it writes
        // nothing, and then once more inside mergePlist.
        const QMap<QString, QByteArray> untouched = treeSnapshot(efi.root);
        const std::optional<MergePlan> plan = PatchMerge().planMerge(request);
        QVERIFY(plan);
        QCOMPARE(treeSnapshot(efi.root), untouched);
        const QList<MergeSummary::Line> lines = MergeSummary::lines(*plan, true);
        QVERIFY(!lines.isEmpty());
        // Works both ways: a row with a line must have it first, and a row without one must not
        // begin with a line of this kind.
        QCOMPARE(lines.first().kind == MergeSummary::Line::Kind::madeFor, !line.isEmpty());
        if (!line.isEmpty())
            QCOMPARE(lines.first().text, line);

        LogLines log;
        PatchMerge merger;
        QCOMPARE(merger.mergePlist(request), MergeOutcome::merged);
        // The remark is advice and no stop: the table is copied in each row, whatever the results
        // were made for.
        QCOMPARE(readFile(QDir(efi.tables).filePath(u"SSDT-A.aml"_s)), QByteArray("table SSDT-A.aml"));
        const QStringList messages = log.messages();
        if (line.isEmpty()) {
            QVERIFY2(messages.filter(u"这些表是按"_s).isEmpty(), qPrintable(messages.join(u'\n')));
            return;
        }
        // Said before the first write, and first in the summary.
        const qsizetype said = messages.indexOf(u"WARNING "_s + line);
        QVERIFY2(said >= 0, qPrintable(messages.join(u'\n')));
        QVERIFY(said < messages.indexOf(u"DEBUG => 合并摘要:"_s));
        QVERIFY(said < messages.indexOf(u"DEBUG 正在备份当前config配置文件..."_s));
    }
};

// Runs the tests with a QCoreApplication, so they need no display. The moc file is included after
// it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPatchMerge)
#include "tst_patchmerge.moc"
