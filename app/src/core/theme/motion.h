#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

// Whether the desktop asks for reduced motion (GTK's "gtk-enable-animations" turned off in
// the user's GTK 3 or 4 settings). Screens then switch and highlight at once and stop the
// decorative rotation.
class Motion : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool reduced READ reduced WRITE setReduced NOTIFY reducedChanged)

 public:
  Motion();

  bool reduced() const { return reduced_; }
  void setReduced(bool reduced);

 signals:
  void reducedChanged();

 private:
  bool reduced_;
};
