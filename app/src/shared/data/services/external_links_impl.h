#pragma once

#include "shared/domain/external_links.h"

// Opens web pages and local directories through QDesktopServices. Other kinds of address are
// refused: an address that reached the app from outside must not start an arbitrary handler.
class ExternalLinksImpl final : public ExternalLinks {
 public:
  bool open(const QUrl& uri) override;
};
