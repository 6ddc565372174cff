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
    QDir().mkpath(boot.acpi);
    QDir().mkpath(boot.results);
    PlistParser parser;
    parser.savePlist(boot.config, openCoreDocument({addEntry(u"SSDT-OWN.aml"_s)}));
    parser.savePlist(QDir(boot.results).filePath(u"patches_OC.plist"_s),
                     openCoreDocument({addEntry(u"SSDT-NEW.aml"_s)}));
    TestFiles::writeFile(QDir(boot.results).filePath(u"SSDT-NEW.aml"_s), "new table");
    return boot;
}

} // namespace MergeBoot
