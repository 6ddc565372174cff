#include "patch/SsdtItem.h"

using namespace Qt::StringLiterals;

SsdtItem SsdtItem::fromAction(const ActionDescriptor &action, Tier tier)
{
    SsdtItem item;
    item.name = action.name();
    item.remark = action.remark();
    const QVariant note = action.value(u"note"_s);
    if (note.isValid())
        item.note = note.toString();
    item.extra = action.extra();
    item.isBasic = tier == Tier::basic;
    item.isRecommend = tier == Tier::recommend;
    item.isOptional = tier == Tier::optional;
    return item;
}

ActionDescriptor SsdtItem::toMap() const
{
    return {
        {u"name"_s, name},
        {u"remark"_s, remark},
        {u"note"_s, note ? QVariant(*note) : QVariant()},
        {u"extra"_s, extra},
        {u"isBasic"_s, isBasic},
        {u"isRecommend"_s, isRecommend},
        {u"isOptional"_s, isOptional},
        {u"prebuilt"_s, prebuilt ? QVariant(*prebuilt) : QVariant()},
    };
}
