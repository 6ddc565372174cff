#include "patch/PatchViewModelProvider.h"

#include "patch/PatchViewModel.h"

#include <stdexcept>

PatchViewModelProvider::PatchViewModelProvider(PatchViewModel *viewModel, QObject *holder)
    : QObject(holder), _viewModel(viewModel)
{
}

PatchViewModel *PatchViewModelProvider::of(const QObject *screen)
{
    for (const QObject *node = screen; node; node = node->parent()) {
        const auto *provider =
            node->findChild<PatchViewModelProvider *>(QString(), Qt::FindDirectChildrenOnly);
        if (provider && provider->viewModel())
            return provider->viewModel();
    }
    throw std::logic_error("no PatchViewModelProvider above this screen");
}
