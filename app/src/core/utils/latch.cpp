/*
 * The flag is set before the emit, so `released` fires at most once.
 */
#include "core/utils/latch.h"

void Latch::release() {
  if (released_) return;
  released_ = true;
  emit released();
}
