#pragma once

#include <glib-object.h>

#include "core/owned.hpp"

namespace torva {

// Owns one reference to a GObject.
template <class T>
using GObjectPtr = Owned<T, g_object_unref>;

}  // namespace torva
