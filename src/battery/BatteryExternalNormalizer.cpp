#include "battery/BatteryExternalNormalizer.h"

#include <QHash>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// A segment without its trailing run of "_", upper-cased.
QString segmentKey(QStringView segment)
{
    qsizetype end = segment.size();
    while (end > 0 && segment.at(end - 1) == u'_')
        --end;
    return segment.first(end).toString().toUpper();
}

const QHash<QString, QString> &objectTypes()
{
    static const QHash<QString, QString> types{
        {u"UNKNOWNOBJ"_s, u"UnknownObj"_s},
        {u"INTOBJ"_s, u"IntObj"_s},
        {u"STROBJ"_s, u"StrObj"_s},
        {u"BUFFOBJ"_s, u"BuffObj"_s},
        {u"PKGOBJ"_s, u"PkgObj"_s},
        {u"FIELDUNITOBJ"_s, u"FieldUnitObj"_s},
        {u"DEVICEOBJ"_s, u"DeviceObj"_s},
        {u"EVENTOBJ"_s, u"EventObj"_s},
        {u"METHODOBJ"_s, u"MethodObj"_s},
        {u"MUTEXOBJ"_s, u"MutexObj"_s},
        {u"OPREGIONOBJ"_s, u"OpRegionObj"_s},
        {u"POWERRESOBJ"_s, u"PowerResObj"_s},
        {u"THERMALZONEOBJ"_s, u"ThermalZoneObj"_s},
        {u"BUFFFIELDOBJ"_s, u"BuffFieldObj"_s},
    };
    return types;
}

const QHash<QString, QString> &declarationTypes()
{
    static const QHash<QString, QString> types{
        {u"METHOD"_s, u"MethodObj"_s},
        {u"DEVICE"_s, u"DeviceObj"_s},
        {u"MUTEX"_s, u"MutexObj"_s},
        {u"POWERRESOURCE"_s, u"PowerResObj"_s},
        {u"THERMALZONE"_s, u"ThermalZoneObj"_s},
        {u"OPERATIONREGION"_s, u"OpRegionObj"_s},
        {u"DATATABLEREGION"_s, u"OpRegionObj"_s},
        {u"EVENT"_s, u"EventObj"_s},
    };
    return types;
}

const QString unknownType = u"UnknownObj"_s;

} // namespace

QString BatteryExternalNormalizer::normalizePath(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QStringView body =
        trimmed.startsWith(u'\\') ? QStringView(trimmed).sliced(1) : QStringView(trimmed);
    QStringList segments;
    for (const QStringView segment : body.split(u'.', Qt::SkipEmptyParts))
        segments.append(segmentKey(segment));
    return u"\\"_s + segments.join(u'.');
}

QString BatteryExternalNormalizer::pathKey(const QString &text)
{
    QStringList segments;
    for (const QStringView segment : QStringView(text).trimmed().split(u'.', Qt::SkipEmptyParts)) {
        const QString key = segmentKey(segment.toString().remove(u'\\'));
        if (!key.isEmpty())
            segments.append(key);
    }
    return segments.join(u'.');
}

QString BatteryExternalNormalizer::canonicalObjectType(const QString &text)
{
    return objectTypes().value(text.trimmed().toUpper(), unknownType);
}

QString BatteryExternalNormalizer::objectTypeForDeclaration(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QString canonical = canonicalObjectType(trimmed);
    if (canonical != unknownType || trimmed.compare(unknownType, Qt::CaseInsensitive) == 0)
        return canonical;
    return declarationTypes().value(trimmed.toUpper(), unknownType);
}
