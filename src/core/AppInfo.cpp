#include "core/AppInfo.h"

using namespace Qt::StringLiterals;

namespace {
QString fullVersion()
{
    return QString::fromUtf8(TABRIMONT_VERSION_TEXT);
}
} // namespace

QString AppInfo::version()
{
    return fullVersion().section(u'+', 0, 0);
}

QString AppInfo::buildNumber()
{
    return fullVersion().section(u'+', 1);
}

QString AppInfo::companyName()
{
    return QString::fromUtf8(TABRIMONT_COMPANY_NAME);
}

QString AppInfo::productName()
{
    return QString::fromUtf8(TABRIMONT_PRODUCT_NAME);
}
