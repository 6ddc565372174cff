#pragma once

#include <QString>

// Program version and names, compiled in from the build ("x.y.z+N").
class AppInfo {
public:
    static QString version();
    static QString buildNumber();
    static QString companyName();
    static QString productName();
};
