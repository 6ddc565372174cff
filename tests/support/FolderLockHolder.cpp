/*
 * Takes the lock on its own thread: the constructor returns once it is held, the destructor ends
 * that thread and joins.
 */
#include "support/FolderLockHolder.h"

#include "core/FolderLock.h"

#include <QThread>

FolderLockHolder::FolderLockHolder(const QString &folder)
    : _thread([this, folder] {
          const FolderLock lock(folder);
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
