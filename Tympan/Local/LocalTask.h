// The local engines' background tasks: model loads, event loops and background decodes.
#pragma once

#include "Shared/Foundation/BackgroundTask.h"

namespace parlix {

template <class T>
using LocalTask = BackgroundTask<T>;

}  // namespace parlix
