/*
 * Swaps option panels in and out as the selected action or a config's panel visibility changes.
 * Both signals lead to _rebuild, which works out the action whose panel is wanted, closes the old
 * panel and has buildPatchOption make the new one. Each panel carries a small child object, the
 * binding, whose lifetime decides whether the panel's reports still get through and how long its
 * update connections last. Closing a panel deletes the binding before the widget itself, so a
 * panel on its way out is already cut off.
 */
#include "ui/panels/PatchOptionHost.h"

#include "core/Log.h"
#include "patch/PatchViewModel.h"
#include "ui/panels/GpuSpoof.h"
#include "ui/panels/HPETPatchOptions.h"
#include "ui/panels/IMEIPatchOptions.h"
#include "ui/panels/PCIBridgePatchOptions.h"
#include "ui/panels/PNLFPatchOptions.h"
#include "ui/panels/PciDisable.h"
#include "ui/panels/TableSelectionWidget.h"
#include "ui/panels/USBXPatchOptions.h"
#include "ui/panels/XOSIPatchOptions.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The table actions: button label and hint of their file panel.
struct TablePanel {
    QString action;
    QString button;
    QString hint;
};

// Built once on the first call and then shared, so references to its rows stay good for the whole
// run. The action text is the key that buildPatchOption compares against.
const QList<TablePanel> &tablePanels()
{
    static const QList<TablePanel> panels{
        {u"SSDT-DMAR"_s, u"选择DMAR"_s, u"请选择需要定制的DMAR表"_s},
        {u"SSDT-APIC"_s, u"选择APIC"_s, u"请选择需要定制的APIC表"_s},
        {u"Check-AOAC"_s, u"选择FACP"_s, u"请选择FACP表"_s},
        {u"SSDT-FACP"_s, u"选择FACP"_s, u"请选择FACP表"_s},
    };
    return panels;
}

// An unset value, or one of another type, gives none. An empty string is still a string and comes
// back as an empty path, not as none.
std::optional<QString> pathOf(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// None becomes an invalid QVariant, which keeps "nothing chosen" apart from a chosen empty text.
QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

PatchOptionHost::PatchOptionHost(PatchViewModel *viewModel, QWidget *parent)
    : QWidget(parent), _viewModel(viewModel), _layout(new QVBoxLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
    connect(_viewModel, &PatchViewModel::patchStateChanged, this, &PatchOptionHost::_rebuild);
    // Only the configs named at this moment are connected. Every signal goes to the same slot,
    // whichever action it belongs to, since _rebuild looks at the selected action alone.
    for (const QString &name : _viewModel->patchConfigNames())
        connect(_viewModel->patchConfig(name), &PatchConfig::panelVisibleChanged, this,
                &PatchOptionHost::_rebuild);
    hide();
    // Picks up an action that was selected before this widget existed, for which no signal would
    // come.
    _rebuild();
}

// Chooses the panel by the action's exact name. Most panels go through bindConfig and only write
// to the PatchConfig; the table panels go through buildWithConfig and also follow it; HPET talks
// to the view model's patch state instead.
QWidget *PatchOptionHost::buildPatchOption(const QString &action)
{
    PatchConfig *config = _viewModel->patchConfig(action);
    if (!config)
        return nullptr;

    // Lives as long as the panel is shown: what the panel reports gets through only while it does,
    // and the connections that keep the panel up to date end with it.
    auto *binding = new QObject;
    // Turns null by itself once the binding is deleted, so callbacks that hold a copy can test it
    // without touching the panel.
    const QPointer<QObject> shown(binding);
    // Makes the binding a direct child of the panel, so it goes with the panel at the latest.
    // _closePanel finds it by this object name, so both places must use the same one.
    const auto attach = [binding](QWidget *panel) {
        binding->setParent(panel);
        binding->setObjectName(u"optionBinding"_s);
        return panel;
    };
    // The panel stores what it reports in the action's PatchConfig; it keeps its own values.
    const auto bindConfig = [&](auto build) {
        // The config is held as a plain pointer and the test covers only the binding, so the
        // PatchConfig must outlive the binding.
        return attach(build([config, shown](const QVariant &value) {
            if (shown)
                config->setOptionValue(value);
        }));
    };
    // The panel shows the stored value and follows every change of it.
    const auto buildWithConfig = [&](auto build, auto follow) {
        // The panel is built from the value stored now, and the connection below brings later
        // changes. With the binding as context object, that connection ends when the binding is
        // deleted, even if the panel lives a little longer.
        QWidget *panel = attach(build(config->optionValue()));
        connect(config, &PatchConfig::optionValueChanged, binding,
                [panel, follow](const QVariant &value) { follow(panel, value); });
        return panel;
    };

    if (action == u"SSDT-HPET"_s) {
        // Serves as both callbacks of the HPET panel. The choice goes to the view model, and the
        // panel is set again from the patch state at the next patchStateChanged.
        const auto choose = [this, shown](const QString &choice) {
            if (shown)
                _viewModel->handleLegacyIrqsChange(choice);
        };
        auto *panel = new HPETPatchOptions(_viewModel->patchState().legacyIrqs(), choose, choose);
        attach(panel);
        connect(_viewModel, &PatchViewModel::patchStateChanged, binding,
                [this, panel] { panel->setLegacyIrqs(_viewModel->patchState().legacyIrqs()); });
        return panel;
    }
    if (action == u"SSDT-USBX"_s)
        return bindConfig([](auto set) {
            return new USBXPatchOptions(
                [set](const SSDT::UsbxProperties &value) { set(QVariant::fromValue(value)); });
        });
    if (action == u"SSDT-PNLF"_s)
        return bindConfig([](auto set) {
            return new PNLFPatchOptions([set](const PnlfOptions &value) { set(QVariant::fromValue(value)); });
        });
    if (action == u"SSDT-XOSI"_s)
        return bindConfig([](auto set) {
            return new XOSIPatchOptions([set](const std::optional<QString> &key) { set(optionalText(key)); });
        });
    if (action == u"SSDT-Bridge"_s)
        return bindConfig([](auto set) {
            return new PCIBridgePatchOptions([set](const QStringList &paths) { set(QVariant(paths)); });
        });
    if (action == u"SSDT-IMEI"_s)
        return bindConfig([](auto set) {
            return new IMEIPatchOptions([set](const std::optional<QString> &id) { set(optionalText(id)); });
        });
    if (action == u"SSDT-PCI-DISABLE"_s)
        return bindConfig([](auto set) {
            return new PciDisable([set](const PciDisableOptions &value) { set(QVariant::fromValue(value)); });
        });
    if (action == u"SSDT-GPU-SPOOF"_s)
        return bindConfig([](auto set) {
            return new GpuSpoof([set](const GpuSpoofOptions &value) { set(QVariant::fromValue(value)); });
        });
    for (const TablePanel &table : tablePanels()) {
        if (table.action != action)
            continue;
        // The outer lambda may capture by reference because it runs before buildWithConfig
        // returns. The inner one is kept by the panel, so it copies what it needs.
        return buildWithConfig(
            [&](const QVariant &value) {
                return new TableSelectionWidget(table.button, table.hint, pathOf(value),
                                                [this, action, config, shown](const QString &path) {
                                                    if (!shown)
                                                        return;
                                                    // The update can send signals that lead to _rebuild
                                                    // and close this very panel. That is why the binding
                                                    // is tested a second time before its parent is used.
                                                    _viewModel->updatePatchConfigPath(action, path,
                                                                                      &Log::warning);
                                                    // A refused pick may leave the stored path as it was:
                                                    // show what is stored.
                                                    if (shown)
                                                        static_cast<TableSelectionWidget *>(shown->parent())
                                                            ->setPath(pathOf(config->optionValue()));
                                                });
            },
            [](QWidget *panel, const QVariant &value) {
                static_cast<TableSelectionWidget *>(panel)->setPath(pathOf(value));
            });
    }
    // No panel took the binding over, so it has no parent to delete it.
    delete binding;
    return nullptr;
}

// Returns early when the wanted action is already shown, so a state change that keeps the
// selection does not replace the panel and lose what was entered. For example, with SSDT-PNLF
// shown, a signal that leaves it selected and visible changes nothing; once panelVisible turns
// false, the wanted name is empty and the panel closes.
void PatchOptionHost::_rebuild()
{
    const ActionDescriptor &selected = _viewModel->patchState().selectedAction();
    const QString name = selected.isEmpty() ? QString() : selected.name();
    const PatchConfig *config = name.isEmpty() ? nullptr : _viewModel->patchConfig(name);
    const QString wanted = config && config->panelVisible() ? name : QString();
    if (wanted == _shownAction)
        return;
    // Has to be read before _closePanel, which sets _panel to null.
    const bool hadPanel = _panel;
    _closePanel();
    // Set before the panel is built and even if none results, so a further signal for the same
    // action stops at the comparison above.
    _shownAction = wanted;
    if (!wanted.isEmpty())
        _panel = buildPatchOption(wanted);
    if (_panel) {
        _panel->setParent(this);
        _layout->addWidget(_panel);
        _panel->show();
    }
    // Without a panel the area takes no room, nor a share of the column.
    setVisible(_panel);
    // Going from one panel to another emits once, with the new panel; losing the panel emits null;
    // going from none to none emits nothing.
    if (_panel || hadPanel)
        emit panelChanged(_panel);
}

void PatchOptionHost::_closePanel()
{
    if (!_panel)
        return;
    // Cut the panel off first, so that nothing it does while it goes reaches the view model.
    delete _panel->findChild<QObject *>(u"optionBinding"_s, Qt::FindDirectChildrenOnly);
    _panel->hide();
    _layout->removeWidget(_panel);
    // Leaves the widget alive until control is back in the event loop, as the closing may have
    // been started from one of the panel's own callbacks. Hiding it and taking it out of the
    // layout make it vanish at once.
    _panel->deleteLater();
    _panel = nullptr;
}
