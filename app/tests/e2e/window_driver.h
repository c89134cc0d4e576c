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

  // Replaces what a form field holds with `text` (ASCII), typed key by key.
  void type(QQuickItem* field, const QString& text) const {
    QVERIFY(field);
    auto* input = field->property("input").value<QQuickItem*>();
    QVERIFY(input);
    input->forceActiveFocus();
    QTRY_VERIFY(input->hasActiveFocus());
    QTest::keySequence(window_, QKeySequence::SelectAll);
    QTest::keyClick(window_, Qt::Key_Backspace);
    for (const QChar c : text) QTest::keyClick(window_, c.toLatin1());
    QCOMPARE(input->property("text").toString(), text);
  }

 private:
  static QQuickItem* findItem(QQuickItem* under, const char* name) {
    for (QQuickItem* child : under->childItems()) {
      if (child->objectName() == QLatin1StringView(name)) return child;
      if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
  }

  QQuickWindow* window_;
};
