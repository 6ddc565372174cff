#include "support/FolderLockHolder.h"

#include "patch/OutputFolderLock.h"

#include <QThread>

FolderLockHolder::FolderLockHolder(const QString &folder)
    : _thread([this, folder] {
          const OutputFolderLock lock(folder);
          _held = true;
          while (!_release)
              QThread::msleep(5);
      })
{
    while (!_held)
        QThread::msleep(1);
}

FolderLockHolder::~FolderLockHolder()
{
    _release = true;
    _thread.join();
}
