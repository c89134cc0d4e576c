#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

// How the main shell arranges itself at a window width: a bottom tab bar below 720, else a
// sidebar (collapsed below 1000), and beside the Home tab the servers panel when the room
// next to the sidebar is at least 760.
class ShellLayout {
  Q_GADGET
  QML_VALUE_TYPE(shellLayout)
  Q_PROPERTY(bool tabBar MEMBER tabBar CONSTANT)
  Q_PROPERTY(bool sidebarExpanded MEMBER sidebarExpanded CONSTANT)
  Q_PROPERTY(int sidebarWidth MEMBER sidebarWidth CONSTANT)  // 0 with the tab bar
  Q_PROPERTY(bool serversPanel MEMBER serversPanel CONSTANT)
  Q_PROPERTY(int serversPanelWidth MEMBER serversPanelWidth CONSTANT)

 public:
  static constexpr int kWideFrom = 720;
  static constexpr int kExpandedFrom = 1000;
  static constexpr int kExpandedSidebar = 232;
  static constexpr int kCollapsedSidebar = 84;
  static constexpr int kPanelRoomFrom = 760;
  static constexpr int kPanelWidth = 360;

  static ShellLayout forWidth(qreal width, bool homeTab);

  bool tabBar = true;
  bool sidebarExpanded = false;
  int sidebarWidth = 0;
  bool serversPanel = false;
  int serversPanelWidth = kPanelWidth;

  bool operator==(const ShellLayout&) const = default;
};
