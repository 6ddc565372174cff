/*
 * Builds the property lists and files of a small OpenCore folder tree for the merge to work on.
 * The functions for entries and documents return nested dictionaries, and makeBoot writes two of
 * these documents, the user's config and the generated snippet, which differ in their one ACPI/Add
 * entry.
 */
#include "support/MergeBoot.h"

#include "support/TestFiles.h"

#include "acpi/PlistParser.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace MergeBoot {

PlistDict addEntry(const QString &path)
{
    return PlistDict{{u"Comment"_s, path}, {u"Enabled"_s, true}, {u"Path"_s, path}};
}

PlistDict openCoreRename(const QString &comment, const QByteArray &find, const QByteArray &replace,
                         bool enabled, const QByteArray &signature, int count)
{
    // With Base and both masks empty, the OEM id zeroed and Skip, Limit and TableLength at 0, the
    // signature and the count are what narrows the patch.
    return PlistDict{{u"Base"_s, QString()},
                     {u"BaseSkip"_s, 0},
                     {u"Comment"_s, comment},
                     {u"Count"_s, count},
                     {u"Enabled"_s, enabled},
                     {u"Find"_s, find},
                     {u"Limit"_s, 0},
                     {u"Mask"_s, QByteArray()},
                     {u"OemTableId"_s, QByteArray(8, '\0')},
                     {u"Replace"_s, replace},
                     {u"ReplaceMask"_s, QByteArray()},
                     {u"Skip"_s, 0},
                     {u"TableLength"_s, 0},
                     {u"TableSignature"_s, signature}};
}

PlistDict openCoreDocument(const PlistArray &add)
{
    return PlistDict{{u"ACPI"_s, PlistDict{{u"Add"_s, add},
                                           {u"Delete"_s, PlistArray()},
                                           {u"Patch"_s, PlistArray()},
                                           {u"Quirks"_s, PlistDict{{u"NormalizeHeaders"_s, false}}}}},
                     {u"PlatformInfo"_s, PlistDict{{u"Automatic"_s, true}}}};
}

Boot makeBoot(const QString &root)
{
    Boot boot{root, QDir(root).filePath(u"EFI/OC/config.plist"_s), QDir(root).filePath(u"EFI/OC/ACPI"_s),
              QDir(root).filePath(u"out"_s)};
    // The folders come first: creating EFI/OC/ACPI also creates EFI/OC, where the config is saved.
    QDir().mkpath(boot.acpi);
    QDir().mkpath(boot.results);
    PlistParser parser;
    parser.savePlist(boot.config, openCoreDocument({addEntry(u"SSDT-OWN.aml"_s)}));
    parser.savePlist(QDir(boot.results).filePath(u"patches_OC.plist"_s),
                     openCoreDocument({addEntry(u"SSDT-NEW.aml"_s)}));
    // The content is plain text, not AML, so it suits copying and comparing but not decoding.
    TestFiles::writeFile(QDir(boot.results).filePath(u"SSDT-NEW.aml"_s), "new table");
    return boot;
}

} // namespace MergeBoot
