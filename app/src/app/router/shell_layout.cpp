/*
 * Example: width 1100 on Home gives the expanded 232 sidebar, and since 1100 - 232 = 868 >= 760,
 * the servers panel too.
 */
#include "app/router/shell_layout.h"

ShellLayout ShellLayout::forWidth(qreal width, bool homeTab) {
  ShellLayout layout;
  if (width < kWideFrom) return layout;
  layout.tabBar = false;
  layout.sidebarExpanded = width >= kExpandedFrom;
  layout.sidebarWidth = layout.sidebarExpanded ? kExpandedSidebar : kCollapsedSidebar;
  layout.serversPanel = homeTab && width - layout.sidebarWidth >= kPanelRoomFrom;
  return layout;
}
