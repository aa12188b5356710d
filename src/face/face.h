/* SPDX-License-Identifier: MIT */
/* face.h - the global face: the functions of adapter.h, each passed on to
 * one backend object. kelvara calls those functions and never knows which
 * object serves them; a tool or a test picks the object here.
 */
#ifndef KELVARA_FACE_H
#define KELVARA_FACE_H

#include "backend.h"

namespace kelvara {

/* Serves the global functions from `a` from now on; null goes back to
 * default_adapter(). The caller keeps `a` alive while it is in use. */
void use_adapter(Adapter *a);

/* The object the global functions are served from. */
Adapter &current_adapter();

} // namespace kelvara

#endif
