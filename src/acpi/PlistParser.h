#pragma once

#include "acpi/PlistValue.h"
#include "core/AcpiConfig.h"

#include <QString>

#include <functional>

class QXmlStreamReader;

// Outcome of loading a property list.
enum class PlistParseStatus { success, fileNotFound, parseError };

struct PlistParseResult {
    PlistParseStatus status = PlistParseStatus::parseError;
    PlistDict map;   // the root dictionary; empty unless status is success
    QString message; // empty on success
};

// "PlistParseStatus.success", "PlistType.clover": the enumerations as the log prints them.
QString plistParseStatusName(PlistParseStatus status);
QString plistTypeName(PlistType type);

// Reads and writes XML property lists: the patch snippets and users' config.plist files. The
// written text is fixed to the character (it lands in boot configurations): two blanks of
// indentation per level, line feeds only, empty elements self-closed, texts and keys exactly as
// they are. No state: every user makes its own instance.
class PlistParser {
public:
    using ErrorCallback = std::function<void(const QString &)>;

    // Never throws: every failure is a result with a status and a message.
    [[nodiscard]] PlistParseResult loadPlist(const QString &path) const;
    // Writes map over path (creating its folder), or reports through onError and returns false,
    // leaving an existing file untouched. Never throws.
    bool savePlist(const QString &path, const PlistDict &map, const ErrorCallback &onError = {}) const;

    // The exact text savePlist writes; throws AcpiError for a value that has no XML form.
    [[nodiscard]] QString plistText(const PlistDict &map, const ErrorCallback &onError = {}) const;

private:
    [[nodiscard]] PlistParseResult _parsePlist(const QString &text) const;
    [[nodiscard]] PlistDict _parseDict(QXmlStreamReader &reader) const;
    [[nodiscard]] PlistArray _parseArray(QXmlStreamReader &reader) const;
    [[nodiscard]] PlistValue _parseValue(QXmlStreamReader &reader) const;
    void _buildDictElement(QString &out, const PlistDict &dict, int level, QStringList &where,
                           const ErrorCallback &onError) const;
    void _buildValueElement(QString &out, const PlistValue &value, int level, QStringList &where,
                            const ErrorCallback &onError) const;
};
