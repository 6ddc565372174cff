/*
 * Builds the ASL texts that declare, call or read a renamed firmware object, all from one cleaned
 * path and the choice between method and name.
 */
#include "generators/RenamedObject.h"

#include "generators/SSDT.h"

using namespace Qt::StringLiterals;

QString RenamedObject::path() const
{
    const QString scope = SSDT::cleanPath(parent);
    // At the root no dot may follow the backslash: XSTA gives \XSTA.
    if (scope.isEmpty() || scope == u"\\"_s)
        return u"\\"_s + name;
    return scope + u'.' + name;
}

QString RenamedObject::externalType() const
{
    return isMethod ? u"MethodObj"_s : valueType;
}

QString RenamedObject::callSuffix() const
{
    return isMethod ? u" ()"_s : QString();
}

QString RenamedObject::reference() const
{
    return path() + callSuffix();
}

QString RenamedObject::external() const
{
    return SSDT::external(path(), externalType());
}
