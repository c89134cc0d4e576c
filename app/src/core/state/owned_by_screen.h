#pragma once

#include <QJSEngine>
#include <QObject>

// Hands a fresh holder to the screen that asked for it: the screen owns it, so the holder goes
// with the screen, and the engine never collects it while the screen still shows it.
template <typename Holder>
Holder* ownedByScreen(QObject* screen, Holder* holder) {
  holder->setParent(screen);
  QJSEngine::setObjectOwnership(holder, QJSEngine::CppOwnership);
  return holder;
}
