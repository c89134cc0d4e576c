#include "core/state/state_holder.h"

#include <QList>
#include <utility>

namespace {

// Holders and their observer belong to the UI thread.
StateHolderObserver* currentObserver = nullptr;
QList<StateHolder*> liveHolders;

}  // namespace

StateHolder::StateHolder(QObject* parent) : QObject(parent) {
  liveHolders.append(this);
  // The derived holder is not made yet; it is announced from the event loop, unless it is
  // gone by then.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (currentObserver) currentObserver->onCreate(*this);
      },
      Qt::QueuedConnection);
}

StateHolder::~StateHolder() {
  liveHolders.removeOne(this);
  if (currentObserver) currentObserver->onClose(*this);
}

void StateHolder::setObserver(StateHolderObserver* observer) {
  currentObserver = observer;
  if (!observer) return;
  for (StateHolder* holder : std::as_const(liveHolders)) observer->onCreate(*holder);
}

StateHolderObserver* StateHolder::observer() { return currentObserver; }

void StateHolder::stateReplaced() {
  if (currentObserver) currentObserver->onChange(*this);
}
