#pragma once

#include <QObject>
#include <utility>

// What a Broadcaster fires in the turn that delivers one value.
class BroadcastRelay : public QObject {
  Q_OBJECT

 signals:
  void delivered(const void* value);
};

// Hands every added value to any number of listeners. Delivery happens in a later turn of
// the event loop, in the order of adding, never inside the call that added the value: a
// listener that acts at once on a value (a retry on "failed") starts after the code that
// published it has finished.
template <typename T>
class Broadcaster {
 public:
  void add(T value) {
    QMetaObject::invokeMethod(
        &relay_, [relay = &relay_, value = std::move(value)] { emit relay->delivered(&value); },
        Qt::QueuedConnection);
  }

  // Calls `listener` with every value delivered from now on, until `context` is destroyed
  // or the returned connection is cut with QObject::disconnect.
  template <typename Listener>
  QMetaObject::Connection listen(const QObject* context, Listener listener) {
    return QObject::connect(&relay_, &BroadcastRelay::delivered, context,
                            [listener = std::move(listener)](const void* value) {
                              listener(*static_cast<const T*>(value));
                            });
  }

 private:
  BroadcastRelay relay_;
};
