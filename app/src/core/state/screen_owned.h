#pragma once

#include <QJSEngine>
#include <QObject>

// Hands a holder made for one screen to that screen: it goes when the screen goes, and the
// QML engine never collects it while the screen still shows it.
template <typename Holder>
Holder* ownedBy(QObject* screen, Holder* holder) {
  holder->setParent(screen);
  QJSEngine::setObjectOwnership(holder, QJSEngine::CppOwnership);
  return holder;
}
