#include "patch/PciData.h"

using namespace Qt::StringLiterals;

namespace {

const GpuInfo *find(const QString &id)
{
    for (const auto &[key, info] : PciData::gpuInfoMap()) {
        if (key == id)
            return &info;
    }
    return nullptr;
}

} // namespace

const QList<std::pair<QString, GpuInfo>> &PciData::gpuInfoMap()
{
    static const QList<std::pair<QString, GpuInfo>> table = {
        {u"1002-950F"_s, {u"1002-9505"_s, u"AMD Radeon HD 3870 X2"_s}},
        {u"1002-944C"_s, {u"1002-9442"_s, u"AMD Radeon HD 4830"_s}},
        {u"1002-9498"_s, {u"1002-9553"_s, u"AMD Radeon HD 4650"_s}},
        {u"1002-675B"_s, {u"1002-6758"_s, u"AMD Radeon HD 7670"_s}},
        {u"1002-68BE"_s, {u"1002-68B8"_s, u"AMD Radeon HD 5750"_s}},
        {u"1002-68BF"_s, {u"1002-68B8"_s, u"AMD Radeon HD 6750"_s}},
        {u"1002-68F9"_s, {u"1002-68E0"_s, u"AMD Radeon HD 5450"_s}},
        {u"1002-68FA"_s, {u"1002-68E0"_s, u"AMD Radeon HD 8350"_s}},
        {u"1002-6778"_s, {u"1002-6779"_s, u"AMD Radeon HD 8470"_s}},
        {u"1002-6610"_s, {u"1002-672B"_s, u"AMD Radeon R7 250"_s}},
        {u"1002-6611"_s, {u"1002-6798"_s, u"AMD Radeon HD 8570"_s}},
        {u"1002-6707"_s, {u"1002-6704"_s, u"AMD FirePro V5900"_s}},
        {u"1002-6613"_s, {u"1002-6798"_s, u"AMD Radeon R7 240"_s}},
        {u"1002-6617"_s, {u"1002-6798"_s, u"AMD Radeon R7 240"_s}},
        {u"1002-682C"_s, {u"1002-683F"_s, u"AMD FirePro W4100"_s}},
        {u"1002-6809"_s, {u"1002-6808"_s, u"AMD FirePro W5000"_s}},
        {u"1002-6649"_s, {u"1002-665C"_s, u"AMD FirePro W5100"_s}},
        {u"1002-67A1"_s, {u"1002-67B0"_s, u"AMD FirePro W8100"_s}},
        {u"1002-6658"_s, {u"1002-665C"_s, u"AMD Radeon R7 260X"_s}},
        {u"1002-679A"_s, {u"1002-6798"_s, u"AMD Radeon HD 7950"_s}},
        {u"1002-67B1"_s, {u"1002-67B0"_s, u"AMD Radeon R9 290/390"_s}},
        {u"1002-6811"_s, {u"1002-6798"_s, u"AMD Radeon R7 370"_s}},
        {u"1002-6819"_s, {u"1002-6818"_s, u"AMD Radeon HD R9 270"_s}},
        {u"1002-682B"_s, {u"1002-683D"_s, u"AMD Radeon HD R7 250"_s}},
        {u"1002-6837"_s, {u"1002-683F"_s, u"AMD Radeon HD 7730"_s}},
        {u"1002-665F"_s, {u"1002-665C"_s, u"AMD Radeon HD R9 360"_s}},
        {u"1002-6930"_s, {u"1002-6938"_s, u"AMD Radeon R9 380"_s}},
        {u"1002-6939"_s, {u"1002-6938"_s, u"AMD Radeon R9 285/380"_s}},
        {u"1002-6987"_s, {u"1002-67FF"_s, u"AMD Radeon RX 640"_s}},
        {u"1002-699F"_s, {u"1002-67FF"_s, u"AMD Radeon RX 550"_s}},
        {u"1002-6995"_s, {u"1002-67FF"_s, u"AMD Radeon PRO WX 2100"_s}},
        {u"1002-6985"_s, {u"1002-67E3"_s, u"AMD Radeon PRO WX 3100"_s}},
        {u"1002-6981"_s, {u"1002-67FF"_s, u"AMD Radeon PRO WX 3200"_s}},
        {u"1002-73EF"_s, {u"1002-73FF"_s, u"AMD Radeon RX 6650 XT"_s}},
        {u"1002-73E1"_s, {u"1002-73E3"_s, u"AMD Radeon Pro W6600M"_s}},
        {u"1002-73AF"_s, {u"1002-73BF"_s, u"AMD Radeon RX 6900 XT"_s}},
        {u"1002-73A5"_s, {u"1002-73BF"_s, u"AMD Radeon RX 6950 XT"_s}},
    };
    return table;
}

std::optional<QString> PciData::getGpuNameWithOriginId(const QString &id)
{
    const GpuInfo *info = find(id);
    return info ? std::optional<QString>(info->name) : std::nullopt;
}

std::optional<QString> PciData::getspoofId(const QString &id)
{
    const GpuInfo *info = find(id);
    return info ? std::optional<QString>(info->spoofId) : std::nullopt;
}

std::optional<QString> PciData::getDevicespoofId(const QString &id)
{
    const GpuInfo *info = find(id);
    if (!info)
        return std::nullopt;
    return info->spoofId.mid(info->spoofId.lastIndexOf(u'-') + 1);
}
