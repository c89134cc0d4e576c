#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariant>

class StateHolder;

// Told of every state holder's life: its creation, each change of its state and its end.
class StateHolderObserver {
 public:
  virtual ~StateHolderObserver() = default;

  virtual void onCreate(const StateHolder& holder) = 0;
  virtual void onChange(const StateHolder& holder) = 0;
  // From the holder's destructor: only its identity is left to look at.
  virtual void onClose(const StateHolder& holder) = 0;
};

// The common base of the app's state holders. Each one replaces its state whole and then
// calls `stateReplaced`, the one place where the process's observer hears of it.
class StateHolder : public QObject {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  ~StateHolder() override;

  // The state held now, as a value whose fields can be read by name (a Q_GADGET).
  virtual QVariant stateValue() const = 0;

  // Installs the observer of every holder (none: nobody is told). The holders alive at that
  // moment are announced to it at once, later ones once they are fully made.
  static void setObserver(StateHolderObserver* observer);
  static StateHolderObserver* observer();

 protected:
  explicit StateHolder(QObject* parent = nullptr);

  // Called by a holder right after it replaced its state, before its screens are told.
  void stateReplaced();
};
