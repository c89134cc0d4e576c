#pragma once

#include <QUrl>

// Hands an address to the desktop: a web page to the browser, a directory to the file manager.
class ExternalLinks {
 public:
  virtual ~ExternalLinks() = default;

  // Whether the desktop took it.
  virtual bool open(const QUrl& uri) = 0;
};
