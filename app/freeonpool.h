#pragma once

#include <QThreadPool>

#include <utility>

// Lets value go on a pool thread: freeing a plant's worth of strings takes
// the GUI thread milliseconds. The value is moved into the task whole, so
// the task's is the last reference, whichever thread ends first; a copy
// kept here could be the last to go, and free it all on this thread.
template<typename T> void freeOnPool(T &&value)
{
    QThreadPool::globalInstance()->start([held = std::forward<T>(value)] { Q_UNUSED(held) });
}
