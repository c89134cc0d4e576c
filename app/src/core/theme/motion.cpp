/*
 * Reads the reduced-motion preference once, when the singleton is made, from the user's GTK
 * settings files. setReduced lets screens or tests override it, and it signals only a real change.
 */
#include "core/theme/motion.h"

#include <QSettings>
#include <QStandardPaths>

namespace {

bool desktopAsksForReducedMotion() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // GTK 4 is checked before GTK 3. The first file that sets the key decides, and a file without
  // the key falls through to the next.
  for (const char* folder : {"gtk-4.0", "gtk-3.0"}) {
    const QSettings gtk(config + u'/' + QLatin1String(folder) + QStringLiteral("/settings.ini"),
                        QSettings::IniFormat);
    const QVariant animations = gtk.value(QStringLiteral("Settings/gtk-enable-animations"));
    if (!animations.isValid()) continue;
    const QString value = animations.toString().trimmed().toLower();
    return value == QLatin1String("false") || value == QLatin1String("0");
  }
  return false;
}

}  // namespace

Motion::Motion() : reduced_(desktopAsksForReducedMotion()) {}

void Motion::setReduced(bool reduced) {
  if (reduced_ == reduced) return;
  reduced_ = reduced;
  emit reducedChanged();
}
