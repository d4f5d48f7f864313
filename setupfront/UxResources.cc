#include "UxResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a global function, so it must be called from the global namespace.
static void InitResources() { Q_INIT_RESOURCE(setupfront); }

void EnsureUxResources() {
  static const bool initialised = [] {
    InitResources();
    return true;
  }();
  (void)initialised;
}
