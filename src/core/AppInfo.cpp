/*
 * Serves the names and version text fixed at build time, splitting the version at "+" through
 * helpers that take the text as a parameter.
 */
#include "core/AppInfo.h"

using namespace Qt::StringLiterals;

namespace {
QString productVersion()
{
    return QString::fromUtf8(TABRIMONT_VERSION_TEXT);
}
} // namespace

QString AppInfo::version()
{
    return versionOf(productVersion());
}

QString AppInfo::buildNumber()
{
    return buildNumberOf(productVersion());
}

QString AppInfo::companyName()
{
    return QString::fromUtf8(TABRIMONT_COMPANY_NAME);
}

QString AppInfo::productName()
{
    return QString::fromUtf8(TABRIMONT_PRODUCT_NAME);
}

QString AppInfo::versionOf(const QString &productVersion)
{
    return productVersion.section(u'+', 0, 0);
}

QString AppInfo::buildNumberOf(const QString &productVersion)
{
    // "1.2.3+45" gives "45"; section() returns an empty string when that field is missing.
    return productVersion.section(u'+', 1, 1);
}
