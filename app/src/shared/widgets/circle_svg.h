#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>
#include <QSvgRenderer>
#include <QUrl>

// An SVG image drawn into a circle, antialiased at the window's pixel ratio, with any
// scene-graph back end (no shader needed for the round mask).
class CircleSvg : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  // False while there is no image at `source` to draw.
  Q_PROPERTY(bool loaded READ loaded NOTIFY sourceChanged)

 public:
  explicit CircleSvg(QQuickItem* parent = nullptr);

  const QUrl& source() const { return source_; }
  void setSource(const QUrl& source);
  bool loaded() const { return renderer_.isValid(); }

  void paint(QPainter* painter) override;

 signals:
  void sourceChanged();

 private:
  QUrl source_;
  QSvgRenderer renderer_;
};
