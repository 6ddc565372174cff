/*
 * Makes changed copies of an immutable action context, each keeping the fields its caller did not
 * replace, and words the error for an option value of the wrong kind.
 */
#include "patch/PatchContext.h"

using namespace Qt::StringLiterals;

PatchContext::PatchContext(const QVariant &optionValue, const IrqDeviceList &devs,
                           const IrqTargets &targetIrqs, bool prebuilt)
    : _optionValue(optionValue), _devs(devs), _targetIrqs(targetIrqs), _prebuilt(prebuilt)
{
}

PatchContext PatchContext::copyWith(const std::optional<IrqDeviceList> &devs,
                                    const std::optional<IrqTargets> &targetIrqs) const
{
    // An empty optional keeps the present table, while a given but empty list replaces it.
    return PatchContext(_optionValue, devs.value_or(_devs), targetIrqs.value_or(_targetIrqs), _prebuilt);
}

PatchContext PatchContext::withOptionValue(const QVariant &optionValue) const
{
    return PatchContext(optionValue, _devs, _targetIrqs, _prebuilt);
}

QString PatchContext::kindMismatch(QMetaType expected, QMetaType actual)
{
    return u"选项值类型不符: 需要 "_s + QString::fromLatin1(expected.name()) + u", 实际为 "_s +
           QString::fromLatin1(actual.name());
}
