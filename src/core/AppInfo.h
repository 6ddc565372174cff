#pragma once

#include <QString>

// Program version and names, compiled in from the build; the product version reads "x.y.z+N".
class AppInfo {
public:
    // The part of the product version before the first "+".
    static QString version();
    // The part between the first and the second "+"; empty without a "+".
    static QString buildNumber();
    static QString companyName();
    static QString productName();

    static QString versionOf(const QString &productVersion);
    static QString buildNumberOf(const QString &productVersion);
};
