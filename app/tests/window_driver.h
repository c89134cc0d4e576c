#pragma once

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/di/service_registry.h"

// Works the app's window as a person would, finding its items by their object names. Pages a
// view creates have no object parent, so every search walks the visual tree.
class WindowDriver {
 public:
  explicit WindowDriver(QQuickWindow* window) : window_(window) {}

  // Opens the app's window over `registry`, as the app's main does, and waits for it to show;
  // null when it does not.
  static QQuickWindow* openApp(ServiceRegistry& registry, QQmlApplicationEngine& engine) {
    registry.attachTo(engine);
    engine.load(QUrl(QStringLiteral("qrc:/OrvaneVpn/Main.qml")));
    if (engine.rootObjects().isEmpty()) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
  }

  // The first item named `name` under `under` (the whole window by default); null when none.
  QQuickItem* item(const char* name, QQuickItem* under = nullptr) const {
    return findItem(under ? under : window_->contentItem(), name);
  }
  QString text(const char* name, QQuickItem* under = nullptr) const {
    QQuickItem* found = item(name, under);
    return found ? found->property("text").toString() : QString();
  }

  void click(QQuickItem* target) const {
    QVERIFY(target);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  // Presses `target` and moves the pointer by `by` in a few steps before letting go.
  void drag(QQuickItem* target, QPointF by) const {
    QVERIFY(target);
    const QPointF start = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mousePress(window_, Qt::LeftButton, Qt::NoModifier, start.toPoint());
    constexpr int kSteps = 12;
    for (int step = 1; step <= kSteps; ++step) {
      QTest::mouseMove(window_, (start + by * step / kSteps).toPoint(), 16);
    }
    QTest::mouseRelease(window_, Qt::LeftButton, Qt::NoModifier, (start + by).toPoint(), 16);
  }

  // The content of the popup named `name` once it has opened and finished growing in; null
  // while it is not.
  QQuickItem* openPopup(const char* name) const {
    QObject* popup = findPopup(window_->contentItem(), name);
    if (!popup || !popup->property("opened").toBool()) return nullptr;
    return popup->property("contentItem").value<QQuickItem*>();
  }

  // The button under `under` whose text is `text`; null when none.
  QQuickItem* button(QQuickItem* under, const QString& text) const {
    return findButton(under, text);
  }

  // Replaces what a form field (or a bare text input) holds with `text` (ASCII), typed key by
  // key.
  void type(QQuickItem* field, const QString& text) const {
    QVERIFY(field);
    auto* input = field->property("input").value<QQuickItem*>();
    if (!input) input = field;
    input->forceActiveFocus();
    QTRY_VERIFY(input->hasActiveFocus());
    QTest::keySequence(window_, QKeySequence::SelectAll);
    QTest::keyClick(window_, Qt::Key_Backspace);
    for (const QChar c : text) QTest::keyClick(window_, c.toLatin1());
    QCOMPARE(input->property("text").toString(), text);
  }

 private:
  // An open popup shows its item in the window's overlay, and that item belongs to the popup.
  static QObject* findPopup(QQuickItem* under, const char* name) {
    for (QQuickItem* child : under->childItems()) {
      QObject* owner = child->parent();
      if (owner && owner->inherits("QQuickPopup") &&
          owner->objectName() == QLatin1StringView(name)) {
        return owner;
      }
      if (QObject* found = findPopup(child, name)) return found;
    }
    return nullptr;
  }

  static QQuickItem* findButton(QQuickItem* under, const QString& text) {
    for (QQuickItem* child : under->childItems()) {
      if (child->inherits("QQuickAbstractButton") && child->property("text").toString() == text) {
        return child;
      }
      if (QQuickItem* found = findButton(child, text)) return found;
    }
    return nullptr;
  }

  static QQuickItem* findItem(QQuickItem* under, const char* name) {
    for (QQuickItem* child : under->childItems()) {
      if (child->objectName() == QLatin1StringView(name)) return child;
      if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
  }

  QQuickWindow* window_;
};
