#include "shared/widgets/circle_svg.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

CircleSvg::CircleSvg(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void CircleSvg::setSource(const QUrl& source) {
  if (source == source_) return;
  source_ = source;
  // Only images built into the app are read; a qrc: URL names them by resource path.
  const QString path = source.scheme() == QLatin1String("qrc") ? u':' + source.path() : QString();
  renderer_.load(QFile::exists(path) ? path : QString());
  emit sourceChanged();
  update();
}

void CircleSvg::paint(QPainter* painter) {
  if (!renderer_.isValid()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(boundingRect());
  painter->setClipPath(circle);
  renderer_.render(painter, boundingRect());
}
