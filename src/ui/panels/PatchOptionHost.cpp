#include "ui/panels/PatchOptionHost.h"

#include "patch/PatchViewModel.h"

#include <QVBoxLayout>

PatchOptionHost::PatchOptionHost(PatchViewModel *viewModel, QWidget *parent)
    : QWidget(parent), _viewModel(viewModel), _layout(new QVBoxLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
    connect(_viewModel, &PatchViewModel::patchStateChanged, this, &PatchOptionHost::_rebuild);
    _rebuild();
}

QWidget *PatchOptionHost::buildPatchOption(const QString &action)
{
    Q_UNUSED(action);
    return nullptr;
}

void PatchOptionHost::_rebuild()
{
    if (_panel)
        _panel->deleteLater();
    _panel = nullptr;
}
